/*
 * Collects the variable arguments and passes them to the platform layer's bounded formatter, whose
 * result is returned unchanged.
 */
#include "text_format.h"

#include <cstdarg>

namespace orvix {

platform::FormatResult format_text(char* buffer, std::size_t size, const char* format,
                                   ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const platform::FormatResult result = platform::format_bounded(buffer, size, format, args);
    va_end(args);
    return result;
}

}  // namespace orvix
