// The console log: timestamped, levelled lines on standard output.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/platform.h"

#if defined(__GNUC__)
#define ORVIX_PRINTF_FORMAT(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define ORVIX_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace orvix {

enum class LogLevel : std::int32_t { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The one-letter tag written between the first pair of brackets.
char level_letter(LogLevel level) noexcept;

// The formatting buffer of a log message; a longer message is cut to fit it
// with its zero byte.
inline constexpr std::size_t log_message_capacity = 4096;

class Logger {
public:
    // printf-style front ends, one line each. They never throw: a line that
    // cannot be built or written is dropped.
    void debug(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);
    void info(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);
    void error(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);

    // Writes one whole line to std::cout, under one lock per line.
    void write_line(LogLevel level, std::string message) noexcept;

private:
    void log(LogLevel level, const char* format, std::va_list args) noexcept;
};

// The process's one log.
extern Logger logger;

// Writes one line stamped with `time` to `out`: "[L] [dd.mm.yyyy / hh:mm:ss] "
// and the message, then a newline and a flush. Each number follows the
// stream's base and adjustment with fill '0'; the stream's flags and fill are
// put back afterwards. May throw what the stream throws.
void write_line_to(std::ostream& out, LogLevel level, const platform::LocalTime& time,
                   const std::string& message);

}  // namespace orvix
