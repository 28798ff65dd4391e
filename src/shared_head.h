// The plain line head of the current second, shared by every thread without
// a lock: a sequence-counted cache of the head's bytes, so that a line on
// the lock-free path needs neither a lock nor a conversion of the time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace orvix {

class SharedHead {
public:
    // Copies the head of the current second, "[?] [dd.mm.yyyy / hh:mm:ss] ",
    // into `out` (room for plain_head_capacity bytes) and returns its
    // length, or 0 when the clock cannot be read. Safe from any thread.
    std::size_t current(char* out) noexcept;

private:
    static constexpr std::size_t word_count = 4;  // a head of 4-digit years fits

    bool try_copy(std::int64_t second, char* out, std::size_t& length) const noexcept;
    void publish(std::int64_t second, const char* head, std::size_t length) noexcept;

    // Odd while a writer fills the words; readers that see it change retry
    // the slow way.
    std::atomic<std::uint32_t> version_{0};
    std::atomic<std::int64_t> second_{std::numeric_limits<std::int64_t>::min()};
    std::atomic<std::uint32_t> length_{0};
    std::atomic<std::uint64_t> words_[word_count] = {};
};

}  // namespace orvix
