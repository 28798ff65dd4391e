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

// One line's pieces: the plain line, ready to go, and what a formatted one
// is made of.
struct LineParts {
    const char* plain;
    std::size_t plain_length;
    LogLevel level;
    const LocalTime& time;
    std::string_view text;
    std::string_view tail;
};

// What a line for a buffer of the host's needs of the stream, read under
// stdout's lock and used after it.
struct HostBufferLine {
    std::streambuf* buffer = nullptr;
    std::ostream* tied = nullptr;
    std::optional<StreamSettings> settings;  // for a formatted line
};

// The line through the runtime's own route, all of it under stdout's lock.
void write_locked_line(std::ostream& out, platform::LineRoute route, const LineParts& line) {
    LineOutput output(out, route);
    if (prints_plain_decimals(out) && out.width() == 0) {
        output.write(line.plain, line.plain_length);
    } else {
        // The host's own number formatting, or a pending width to pad with.
        const StreamSettings settings = StreamSettings::of(out);
        out.width(0);
        write_formatted_line(output, settings, line.level, line.time, line.text, line.tail);
    }
    output.finish();
}

// Under stdout's lock: writes the line while std::cout's buffer is the
// runtime's own; for a buffer of the host's, which is the host's code and
// never runs under the lock, reads into `host` what the line needs. True
// when the line is still to be written, into `host`'s buffer.
bool write_or_take_host_buffer(std::ostream& out, const LineParts& line, HostBufferLine& host) {
    const platform::LineRoute route = platform::line_route_of(out);
    if (route != platform::LineRoute::host_buffer) {
        write_locked_line(out, route, line);
        return false;
    }
    if (!out.good()) return false;
    host.buffer = out.rdbuf();
    host.tied = out.tie();
    if (!prints_plain_decimals(out) || out.width() != 0) {
        host.settings.emplace(StreamSettings::of(out));
        out.width(0);
    }
    return true;
}

// After stdout's lock: the line into the host's buffer in one write and
// one flush, as the stream's own write would put it there.
void write_to_host_buffer(std::ostream& out, const HostBufferLine& host, const LineParts& line) {
    if (host.tied != nullptr) host.tied->flush();
    LineOutput output(host.buffer);
    if (host.settings) {
        write_formatted_line(output, *host.settings, line.level, line.time, line.text, line.tail);
    } else {
        output.write(line.plain, line.plain_length);
    }
    if (!output.finish()) {
        const StandardOutputLocked locked;
        out.setstate(std::ios_base::badbit);
    }
}

}  // namespace

ORVIX_CATCHES_THREAD_EXIT void Logger::write_line(LogLevel level, std::string_view text,
                                                  std::string_view tail) {
    try {
        Stamp stamp;
        if (!line_stamps.stamp_of(platform::current_time(), stamp)) return;
        // The plain line depends on nothing of the host's stream, so it is
        // put together before the lock.
        char plain[plain_line_capacity];
        const std::size_t plain_length =
            assemble_plain_line(plain, stamp.head, stamp.head_length, level, text, tail);
        const LineParts line{plain, plain_length, level, stamp.local, text, tail};

        // Everything of the host's stream is read under stdout's lock: a
        // host may change it while holding that lock, never while we do.
        std::ostream& out = std::cout;
        HostBufferLine host;
        {
            const StandardOutputLocked locked;
            if (!write_or_take_host_buffer(out, line, host)) return;
        }
        write_to_host_buffer(out, host, line);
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
