// Shared by the platform implementations: the C library's broken-down time
// turned into the calendar numbers the log writes.
#pragma once

#include <ctime>

#include "platform/platform.h"

namespace orvix::platform {

inline LocalTime calendar_numbers(const std::tm& broken_down) noexcept {
    LocalTime out;
    out.year = broken_down.tm_year + 1900;
    out.month = broken_down.tm_mon + 1;
    out.day = broken_down.tm_mday;
    out.hour = broken_down.tm_hour;
    out.minute = broken_down.tm_min;
    out.second = broken_down.tm_sec;
    return out;
}

}  // namespace orvix::platform
