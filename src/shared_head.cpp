#include "shared_head.h"

#include <cstring>

#include "line_format.h"
#include "platform/platform.h"
#include "second_clock.h"

namespace orvix {

std::size_t SharedHead::build_and_publish(std::int64_t second, char* out) noexcept {
    LocalTime local;
    if (!local_time_of(second, local)) return 0;
    const std::size_t length = build_plain_head(out, local);
    publish(second, out, length);
    return length;
}

void SharedHead::publish(std::int64_t second, const char* head, std::size_t length) noexcept {
    if (length > sizeof words_) return;  // an unusual year: built each time
    std::uint32_t version = version_.load(std::memory_order_relaxed);
    // One writer at a time; a thread that loses the race keeps its own copy.
    // The odd version is taken with acquire, so no field's store moves
    // ahead of it.
    if ((version & 1u) != 0 ||
        !version_.compare_exchange_strong(version, version + 1, std::memory_order_acq_rel))
        return;
    std::uint64_t words[word_count] = {};
    std::memcpy(words, head, length);
    for (std::size_t i = 0; i < word_count; ++i) words_[i].store(words[i], std::memory_order_release);
    length_.store(static_cast<std::uint32_t>(length), std::memory_order_release);
    second_.store(second, std::memory_order_release);
    version_.store(version + 2, std::memory_order_release);
}

}  // namespace orvix
