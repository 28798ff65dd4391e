#include "shared_head.h"

#include <cstring>

#include "line_format.h"
#include "platform/platform.h"
#include "second_clock.h"

namespace orvix {

std::size_t SharedHead::current(char* out) noexcept {
    const std::int64_t second = platform::current_time();
    std::size_t length = 0;
    if (try_copy(second, out, length)) return length;

    LocalTime local;
    if (!local_time_of(second, local)) return 0;
    length = build_plain_head(out, local);
    publish(second, out, length);
    return length;
}

bool SharedHead::try_copy(std::int64_t second, char* out, std::size_t& length) const noexcept {
    // A sequence lock without fences, which ThreadSanitizer does not model:
    // the fields are stored with release and loaded with acquire, so a
    // reader that loaded any field a writer stored also sees that writer's
    // odd version when it loads the version again.
    const std::uint32_t before = version_.load(std::memory_order_acquire);
    if ((before & 1u) != 0 || second_.load(std::memory_order_acquire) != second) return false;
    std::uint64_t words[word_count];
    for (std::size_t i = 0; i < word_count; ++i) words[i] = words_[i].load(std::memory_order_acquire);
    const std::uint32_t copied_length = length_.load(std::memory_order_acquire);
    if (version_.load(std::memory_order_relaxed) != before) return false;
    std::memcpy(out, words, copied_length);
    length = copied_length;
    return true;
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
