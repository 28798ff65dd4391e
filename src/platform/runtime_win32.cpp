// The Windows run-time library's clock and bounded formatting behind the
// platform layer.
#include "platform/platform.h"
#include "platform/broken_down_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace orvix::platform {

std::int64_t current_time() noexcept { return static_cast<std::int64_t>(::_time64(nullptr)); }

bool to_local_time(std::int64_t seconds, LocalTime& out) noexcept {
    const __time64_t when = static_cast<__time64_t>(seconds);
    std::tm broken_down{};
    if (::_localtime64_s(&broken_down, &when) != 0) return false;
    out = calendar_numbers(broken_down);
    return true;
}

FormatResult format_bounded(char* buffer, std::size_t size, const char* format,
                            std::va_list args) noexcept {
    // With _TRUNCATE a text that does not fit is cut and still terminated,
    // and the call answers -1.
    const int written = ::_vsnprintf_s(buffer, size, _TRUNCATE, format, args);
    if (written < 0) return {std::strlen(buffer), false};
    return {static_cast<std::size_t>(written), true};
}

}  // namespace orvix::platform
