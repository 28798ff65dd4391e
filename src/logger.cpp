#include "logger.h"

#include <cstring>
#include <iostream>

#include "line_output.h"
#include "platform/platform.h"
#include "second_cache.h"
#include "thread_exit.h"

namespace orvix {

Logger logger;

namespace {

// The stamp of the current second; constant-initialised.
SecondCache line_stamps;

// The C library's lock on stdout for one line. It is recursive, so the
// stream's own stdio calls inside take it again at no risk.
class StandardOutputLocked {
public:
    StandardOutputLocked() noexcept { platform::lock_standard_output(); }
    ~StandardOutputLocked() { platform::unlock_standard_output(); }
    StandardOutputLocked(const StandardOutputLocked&) = delete;
    StandardOutputLocked& operator=(const StandardOutputLocked&) = delete;
};

}  // namespace

ORVIX_CATCHES_THREAD_EXIT void Logger::write_line(LogLevel level, std::string_view text,
                                                  std::string_view tail) {
    try {
        Stamp stamp;
        if (!line_stamps.stamp_of(platform::current_time(), stamp)) return;
        // The plain line depends on nothing of the host's stream, so it is
        // put together before the lock.
        char line[plain_line_capacity];
        const std::size_t line_length =
            assemble_plain_line(line, stamp.head, stamp.head_length, level, text, tail);

        // Everything of the host's stream is read under stdout's lock: a
        // host may change it while holding that lock, never while we do.
        const StandardOutputLocked locked;
        std::ostream& out = std::cout;
        LineOutput output(out);
        const bool plain = prints_plain_decimals(out);
        if (plain && out.width() == 0) {
            output.write(line, line_length);
        } else {
            // The host's own number formatting, or a pending width to pad with.
            write_formatted_line(output, out, plain, level, stamp.local, text, tail);
        }
        output.finish();
    }
    ORVIX_LET_THREAD_EXIT_PASS
    catch (...) {
        // A host that made std::cout throw: the line is dropped and the
        // call's result stands.
    }
}

void Logger::log(LogLevel level, const char* format, std::va_list args) {
    // Without a '%' the formatted text is the format itself, so it needs no
    // formatting pass.
    if (std::strchr(format, '%') == nullptr) {
        write_line(level, std::string_view(format, ::strnlen(format, log_message_limit)), {});
        return;
    }
    char buffer[log_message_capacity];
    const std::size_t length = platform::format_bounded(buffer, sizeof buffer, format, args);
    write_line(level, std::string_view(buffer, length), {});
}

void Logger::debug(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    log(LogLevel::Debug, format, args);
    va_end(args);
}

void Logger::info(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    log(LogLevel::Info, format, args);
    va_end(args);
}

void Logger::error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    log(LogLevel::Error, format, args);
    va_end(args);
}

void Logger::debug(std::string_view text) { write_line(LogLevel::Debug, text, {}); }

void Logger::debug_with_tail(std::string_view text, std::string_view tail) {
    write_line(LogLevel::Debug, text, tail);
}

void Logger::error(std::string_view text) { write_line(LogLevel::Error, text, {}); }

}  // namespace orvix
