// The plain line head of the current second, shared by every thread without
// a lock: a sequence-counted cache of the head's bytes, so that a line on
// the lock-free path needs neither a lock nor a conversion of the time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace orvix {

class SharedHead {
public:
    // Copies the head of the current second, "[?] [dd.mm.yyyy / hh:mm:ss] ",
    // into `out` (room for plain_head_capacity bytes) and returns its
    // length, or 0 when the clock cannot be read. Safe from any thread.
    std::size_t current(char* out) noexcept {
        const std::int64_t second = platform::current_time();
        std::size_t length = 0;
        if (try_copy(second, out, length)) return length;
        return build_and_publish(second, out);
    }

private:
    static constexpr std::size_t word_count = 4;  // a head of 4-digit years fits

    // A sequence lock without fences, which ThreadSanitizer does not model:
    // the fields are stored with release and loaded with acquire, so a
    // reader that loaded any field a writer stored also sees that writer's
    // odd version when it loads the version again.
    bool try_copy(std::int64_t second, char* out, std::size_t& length) const noexcept {
        const std::uint32_t before = version_.load(std::memory_order_acquire);
        if ((before & 1u) != 0 || second_.load(std::memory_order_acquire) != second) return false;
        std::uint64_t words[word_count];
        for (std::size_t i = 0; i < word_count; ++i)
            words[i] = words_[i].load(std::memory_order_acquire);
        const std::uint32_t copied_length = length_.load(std::memory_order_acquire);
        if (version_.load(std::memory_order_relaxed) != before) return false;
        std::memcpy(out, words, sizeof words);  // the whole words: no call
        length = copied_length;
        return true;
    }

    // The head of a second not kept yet, converted, built and kept.
    std::size_t build_and_publish(std::int64_t second, char* out) noexcept;
    void publish(std::int64_t second, const char* head, std::size_t length) noexcept;

    // Odd while a writer fills the words; readers that see it change retry
    // the slow way.
    std::atomic<std::uint32_t> version_{0};
    std::atomic<std::int64_t> second_{std::numeric_limits<std::int64_t>::min()};
    std::atomic<std::uint32_t> length_{0};
    std::atomic<std::uint64_t> words_[word_count] = {};
};

}  // namespace orvix
