// The C library's clock, local time and bounded formatting behind the
// platform layer.
#include "platform/platform.h"

#include <cstdio>

namespace orvix::platform {

std::int64_t current_time() noexcept { return static_cast<std::int64_t>(std::time(nullptr)); }

bool to_local_time(std::int64_t seconds, std::tm& out) noexcept {
    const std::time_t when = static_cast<std::time_t>(seconds);
    // localtime_r fills the caller's struct, so threads share no static result.
    return ::localtime_r(&when, &out) != nullptr;
}

std::size_t format_bounded(char* buffer, std::size_t size, const char* format,
                           std::va_list args) noexcept {
    const int wanted = std::vsnprintf(buffer, size, format, args);
    // On an encoding error the buffer's content is unspecified, so it becomes an empty string.
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    const auto needed = static_cast<std::size_t>(wanted);
    // With size 8, a 10-character text returns 7, the characters kept before the zero byte.
    return needed < size ? needed : size - 1;
}

}  // namespace orvix::platform
