// Bounded printf-style formatting of the texts the library builds.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "printf_format.h"

namespace orvix {

// Formats into `buffer` of `size` bytes, always zero-terminated; `complete`
// is false when the text did not fit with its zero byte.
platform::FormatResult format_text(char* buffer, std::size_t size, const char* format,
                                   ...) noexcept ORVIX_PRINTF_FORMAT(3, 4);

}  // namespace orvix
