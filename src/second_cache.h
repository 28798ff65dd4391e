// The stamp of the current second, shared by every thread without a lock: a
// sequence-counted cache of one second's local time and plain head, so that
// a line needs neither a lock nor a time conversion once its second is kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "line_format.h"
#include "local_time.h"

namespace orvix {

// The local time of `seconds` since the epoch; false when the platform
// cannot convert it.
bool local_time_of(std::int64_t seconds, LocalTime& out) noexcept;

// What one line is stamped with.
struct Stamp {
    LocalTime local;
    char head[plain_head_capacity];  // "[?] [dd.mm.yyyy / hh:mm:ss] "
    std::size_t head_length = 0;
};

class SecondCache {
public:
    // Constant-initialised with nothing to destroy, so it is whole from load
    // to unload and from a host's exit handlers too.
    constexpr SecondCache() = default;
    SecondCache(const SecondCache&) = delete;
    SecondCache& operator=(const SecondCache&) = delete;

    // The stamp of `second`: copied from the cache when it holds that
    // second, else converted and kept for the next line. False when the
    // platform cannot convert it. Safe from any thread.
    bool stamp_of(std::int64_t second, Stamp& out) noexcept;

private:
    static constexpr std::size_t head_words = 4;  // a head of 4-digit years fits
    static constexpr std::size_t time_words = 3;  // six int fields, two a word
    // A copy is always the whole words, so the head buffer must hold them.
    static_assert(head_words * sizeof(std::uint64_t) <= plain_head_capacity);
    static_assert(sizeof(LocalTime) == time_words * sizeof(std::uint64_t));

    bool try_copy(std::int64_t second, Stamp& out) const noexcept;
    void publish(std::int64_t second, const Stamp& stamp) noexcept;

    // A sequence lock whose fields are stored with release and loaded with
    // acquire (ThreadSanitizer models these, not fences): a reader that
    // loaded any field a writer stored also sees that writer's odd version
    // when it loads the version again. Odd while a writer fills the words.
    std::atomic<std::uint32_t> version_{0};
    std::atomic<std::int64_t> second_{std::numeric_limits<std::int64_t>::min()};
    std::atomic<std::uint32_t> head_length_{0};
    std::atomic<std::uint64_t> time_[time_words] = {};
    std::atomic<std::uint64_t> head_[head_words] = {};
};

}  // namespace orvix
