// The Windows run-time library's clock, local time and bounded formatting
// behind the platform layer.
#include "platform/platform.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace orvix::platform {

// The system clock read directly: the run-time library's _time64 also
// consults the time zone, which costs more than the rest of a line.
std::int64_t current_time() noexcept {
    constexpr std::int64_t ticks_per_second = 10'000'000;         // FILETIME counts 100 ns
    constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / ticks_per_second) - seconds_from_1601_to_1970;
}

bool to_local_time(std::int64_t seconds, std::tm& out) noexcept {
    const __time64_t when = static_cast<__time64_t>(seconds);
    return ::_localtime64_s(&out, &when) == 0;
}

std::size_t format_bounded(char* buffer, std::size_t size, const char* format,
                           std::va_list args) noexcept {
    // With _TRUNCATE a text that does not fit is cut and still terminated,
    // and the call answers -1.
    const int written = ::_vsnprintf_s(buffer, size, _TRUNCATE, format, args);
    if (written < 0) return std::strlen(buffer);
    return static_cast<std::size_t>(written);
}

}  // namespace orvix::platform
