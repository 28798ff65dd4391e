// The console log: timestamped, levelled lines on standard output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "line_format.h"
#include "printf_format.h"
#include "second_clock.h"
#include "shared_head.h"

namespace orvix {

// The formatting buffer of a log message; a longer message is cut to fit it
// with its zero byte.
inline constexpr std::size_t log_message_capacity = log_message_limit + 1;

// The front ends of the log. The object itself is empty, so it needs no
// construction at load and has nothing to destroy; what the log keeps per
// process (its lock, clock and line formatter) is its State, built on the
// first line and never destroyed, so a call from a host's exit handler or
// static destructor still finds it whole.
class Logger {
public:
    // printf-style front ends, one line each. They never throw: a line that
    // cannot be built or written is dropped.
    void debug(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);
    void info(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);
    void error(const char* format, ...) noexcept ORVIX_PRINTF_FORMAT(2, 3);

    // Fixed texts, written as they stand with no formatting pass, cut to
    // log_message_limit bytes.
    void debug(std::string_view text) noexcept;
    void error(std::string_view text) noexcept;
    // `text` and then `tail` (a reply, say) as one message, cut together.
    void debug_with_tail(std::string_view text, std::string_view tail) noexcept;

private:
    // The shared head serves every plain line; the clock and the formatter
    // serve the lines that follow the host's own formatting, under `lock`.
    struct State {
        SharedHead head;
        std::mutex lock;
        SecondClock clock;
        LineFormatter formatter;
    };
    static State& state();

    // Writes one whole line to std::cout, stamped with the local time. Lines
    // of concurrent calls reach the stream whole: on a stream that hands
    // each write on whole to the C library's own locked stdout (std::cout as
    // the runtime set it up, with its default formatting), the line goes out
    // with one write and no lock of ours; on any other stream, under one
    // lock per line.
    void write_line(LogLevel level, std::string_view text, std::string_view tail) noexcept;
    void log(LogLevel level, const char* format, std::va_list args) noexcept;
};

// The process's one log.
extern Logger logger;

}  // namespace orvix
