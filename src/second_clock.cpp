/*
 * Keeps the last converted second and its local time, so calls within the same second return the
 * kept object without converting again.
 */
#include "second_clock.h"

#include <ctime>

#include "platform/platform.h"

namespace orvix {

bool local_time_of(std::int64_t seconds, LocalTime& out) noexcept {
    std::tm broken_down{};
    if (!platform::to_local_time(seconds, broken_down)) return false;
    out.year = broken_down.tm_year + 1900;
    out.month = broken_down.tm_mon + 1;
    out.day = broken_down.tm_mday;
    out.hour = broken_down.tm_hour;
    out.minute = broken_down.tm_min;
    out.second = broken_down.tm_sec;
    return true;
}

const LocalTime* SecondClock::now() noexcept {
    const std::int64_t second = platform::current_time();
    if (second != second_) {
        if (!local_time_of(second, local_)) return nullptr;
        // Recorded only after a successful conversion, so a failed second is tried again on the
        // next call.
        second_ = second;
    }
    return &local_;
}

}  // namespace orvix
