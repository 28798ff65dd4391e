/*
 * Stamps a second by way of a one-entry cache guarded by a version counter. A lookup first tries
 * to copy the entry; on a miss it converts and builds into the caller's own stamp, then offers
 * that to the cache. Copying and publishing both give up on a clash with another thread, so a
 * clash costs a conversion, not a wait.
 */
#include "second_cache.h"

#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace orvix {

bool local_time_of(std::int64_t seconds, LocalTime& out) noexcept {
    std::tm broken_down{};
    if (!platform::to_local_time(seconds, broken_down)) return false;
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    out.year = broken_down.tm_year + 1900;
    out.month = broken_down.tm_mon + 1;
    out.day = broken_down.tm_mday;
    out.hour = broken_down.tm_hour;
    out.minute = broken_down.tm_min;
    out.second = broken_down.tm_sec;
    return true;
}

bool SecondCache::stamp_of(std::int64_t second, Stamp& out) noexcept {
    if (try_copy(second, out)) return true;
    if (!local_time_of(second, out.local)) return false;
    out.head_length = build_plain_head(out.head, out.local);
    publish(second, out);
    return true;
}

bool SecondCache::try_copy(std::int64_t second, Stamp& out) const noexcept {
    const std::uint32_t before = version_.load(std::memory_order_acquire);
    if ((before & 1u) != 0 || second_.load(std::memory_order_acquire) != second) return false;
    std::uint64_t time[time_words];
    std::uint64_t head[head_words];
    for (std::size_t i = 0; i < time_words; ++i) time[i] = time_[i].load(std::memory_order_acquire);
    for (std::size_t i = 0; i < head_words; ++i) head[i] = head_[i].load(std::memory_order_acquire);
    const std::uint32_t head_length = head_length_.load(std::memory_order_acquire);
    // A writer that began after the first load has moved the version on, so the words may be
    // mixed; `out` is still untouched here.
    if (version_.load(std::memory_order_relaxed) != before) return false;
    std::memcpy(&out.local, time, sizeof time);
    std::memcpy(out.head, head, sizeof head);  // the whole words: no call
    out.head_length = head_length;
    return true;
}

void SecondCache::publish(std::int64_t second, const Stamp& stamp) noexcept {
    if (stamp.head_length > sizeof head_) return;  // an unusual year: built each time
    std::uint32_t version = version_.load(std::memory_order_relaxed);
    // One writer at a time; a thread that loses the race keeps its own copy.
    // The odd version is taken with acquire, so no field's store moves ahead
    // of it.
    if ((version & 1u) != 0 ||
        !version_.compare_exchange_strong(version, version + 1, std::memory_order_acq_rel))
        return;
    std::uint64_t time[time_words];
    // Zeroed because a head with a 4-digit year fills 28 of the 32 bytes, while all 32 are stored
    // and later copied.
    std::uint64_t head[head_words] = {};
    std::memcpy(time, &stamp.local, sizeof time);
    std::memcpy(head, stamp.head, stamp.head_length);
    for (std::size_t i = 0; i < time_words; ++i) time_[i].store(time[i], std::memory_order_release);
    for (std::size_t i = 0; i < head_words; ++i) head_[i].store(head[i], std::memory_order_release);
    head_length_.store(static_cast<std::uint32_t>(stamp.head_length), std::memory_order_release);
    second_.store(second, std::memory_order_release);
    // The successful exchange left `version` at its old value: 6 was 7 during the filling and is 8
    // now, so a reader that began at 6 drops its copy.
    version_.store(version + 2, std::memory_order_release);
}

}  // namespace orvix
