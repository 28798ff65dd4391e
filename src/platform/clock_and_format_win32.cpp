// The Windows run-time library's clock, local time and bounded formatting
// behind the platform layer.
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace orvix::platform {

std::int64_t current_time() noexcept { return static_cast<std::int64_t>(::_time64(nullptr)); }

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
