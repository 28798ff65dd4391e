// The console log: timestamped, levelled lines on standard output.
#pragma once

#include <cstdarg>
#include <string_view>

#include "line_format.h"
#include "printf_format.h"

namespace orvix {

// The formatting buffer of a log message; a longer message is cut to fit it
// with its zero byte.
inline constexpr std::size_t log_message_capacity = log_message_limit + 1;

// The front ends of the log. The object is empty: it needs no construction
// at load and has nothing to destroy, and what the log shares between lines
// (the stamp of the current second) is constant-initialised with nothing to
// destroy either, so a call from a host's exit handler or static destructor
// finds the log whole.
//
// Every line takes the C library's lock on stdout, the lock that stdout's
// own calls take and that a host takes with flockfile(stdout), and no other
// lock: a host that holds it may call the library. The lock is held only
// around the C++ runtime's own code (its pass-through to stdout, a file or
// string buffer); a stream buffer of the host's class gets the line after
// the lock is released, so no host code ever runs under it. Lines are
// written while the call holds off cancellation (see cancellation.h) and
// SIGPIPE (see broken_pipe.h). The front ends never throw; a line that
// cannot be built or written is dropped. Only the unwinding of a thread
// that ends (a cancellation, pthread_exit from a host's stream buffer)
// passes through them.
class Logger {
public:
    // printf-style front ends, one line each.
    void debug(const char* format, ...) ORVIX_PRINTF_FORMAT(2, 3);
    void info(const char* format, ...) ORVIX_PRINTF_FORMAT(2, 3);
    void error(const char* format, ...) ORVIX_PRINTF_FORMAT(2, 3);

    // Fixed texts, written as they stand with no formatting pass, cut to
    // log_message_limit bytes.
    void debug(std::string_view text);
    void error(std::string_view text);
    // `text` and then `tail` (a reply, say) as one message, cut together.
    void debug_with_tail(std::string_view text, std::string_view tail);

private:
    // Writes one whole line to std::cout, stamped with the local time.
    void write_line(LogLevel level, std::string_view text, std::string_view tail);
    void log(LogLevel level, const char* format, std::va_list args);
};

// The process's one log.
extern Logger logger;

}  // namespace orvix
