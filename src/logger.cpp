#include "logger.h"

#include <cstring>
#include <iostream>
#include <optional>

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

// The line through the runtime's own route, all of it under stdout's lock.
void write_locked_line(std::ostream& out, platform::LineRoute route, const char* line,
                       std::size_t line_length, LogLevel level, const Stamp& stamp,
                       std::string_view text, std::string_view tail) {
    LineOutput output(out, route);
    if (prints_plain_decimals(out) && out.width() == 0) {
        output.write(line, line_length);
    } else {
        // The host's own number formatting, or a pending width to pad with.
        const StreamSettings settings = StreamSettings::of(out);
        out.width(0);
        write_formatted_line(output, settings, level, stamp.local, text, tail);
    }
    output.finish();
}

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
        std::ostream& out = std::cout;
        std::streambuf* host_buffer;
        std::ostream* tied;
        std::optional<StreamSettings> settings;
        {
            const StandardOutputLocked locked;
            const platform::LineRoute route = platform::line_route_of(out);
            if (route != platform::LineRoute::host_buffer) {
                write_locked_line(out, route, line, line_length, level, stamp, text, tail);
                return;
            }
            // The host's buffer is the host's code, never run under the
            // lock: what the line needs of the stream is read now.
            if (!out.good()) return;
            host_buffer = out.rdbuf();
            tied = out.tie();
            if (!prints_plain_decimals(out) || out.width() != 0) {
                settings.emplace(StreamSettings::of(out));
                out.width(0);
            }
        }
        // As the stream's own write: the tied stream first.
        if (tied != nullptr) tied->flush();
        LineOutput output(host_buffer);
        if (settings) {
            write_formatted_line(output, *settings, level, stamp.local, text, tail);
        } else {
            output.write(line, line_length);
        }
        if (!output.finish()) {
            const StandardOutputLocked locked;
            out.setstate(std::ios_base::badbit);
        }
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
