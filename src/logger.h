// The console log: timestamped, levelled lines on standard output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "line_format.h"
#include "printf_format.h"

namespace orvix {

// The formatting buffer of a log message; a longer message is cut to fit it
// with its zero byte.
inline constexpr std::size_t log_message_capacity = log_message_limit + 1;

class Logger {
public:
    // printf-style front ends, one line each. They never throw: a line that
    // cannot be built or written is dropped.
    void debug(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);
    void info(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);
    void error(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);

    // Writes one whole line to std::cout, stamped with the local time, under
    // one lock per line.
    void write_line(LogLevel level, std::string_view message) noexcept;

private:
    void log(LogLevel level, const char* format, std::va_list args) noexcept;
};

// The process's one log.
extern Logger logger;

}  // namespace orvix
