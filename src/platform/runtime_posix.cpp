// The C library's clock and formatting behind the platform layer.
#include "platform/platform.h"
#include "platform/broken_down_time.h"

#include <cstdio>
#include <ctime>

namespace orvix::platform {

std::int64_t current_time() noexcept { return static_cast<std::int64_t>(std::time(nullptr)); }

bool to_local_time(std::int64_t seconds, LocalTime& out) noexcept {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm broken_down{};
    // Converting into a local first leaves `out` untouched on failure.
    if (::localtime_r(&when, &broken_down) == nullptr) return false;
    out = calendar_numbers(broken_down);
    return true;
}

FormatResult format_bounded(char* buffer, std::size_t size, const char* format,
                            std::va_list args) noexcept {
    const int wanted = std::vsnprintf(buffer, size, format, args);
    // A formatting error yields an empty, terminated string, marked false like a cut one.
    if (wanted < 0) {
        buffer[0] = '\0';
        return {0, false};
    }
    const auto needed = static_cast<std::size_t>(wanted);
    // vsnprintf's count excludes the zero byte, so equality already means a cut: with size 8, 7
    // characters give {7, true} and 8 give {7, false}.
    if (needed >= size) return {size - 1, false};
    return {needed, true};
}

}  // namespace orvix::platform
