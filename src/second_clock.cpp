#include "second_clock.h"

#include <ctime>

#include "platform/platform.h"

namespace orvix {

const LocalTime* SecondClock::now() noexcept {
    const std::int64_t second = platform::current_time();
    if (second != second_) {
        std::tm broken_down{};
        if (!platform::to_local_time(second, broken_down)) return nullptr;
        local_.year = broken_down.tm_year + 1900;
        local_.month = broken_down.tm_mon + 1;
        local_.day = broken_down.tm_mday;
        local_.hour = broken_down.tm_hour;
        local_.minute = broken_down.tm_min;
        local_.second = broken_down.tm_sec;
        second_ = second;
    }
    return &local_;
}

}  // namespace orvix
