#include "logger.h"

#include <cstring>
#include <iostream>
#include <optional>

#include "classic_integers.h"
#include "line_locks.h"
#include "line_output.h"
#include "platform/platform.h"
#include "second_cache.h"
#include "thread_exit.h"

namespace orvix {

Logger logger;

namespace {

// The stamp of the current second; constant-initialised.
SecondCache line_stamps;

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

// What a line that is not the runtime's alone takes of the stream under
// stdout's lock, to be used after it.
struct HandedOverLine {
    platform::LineRoute route = platform::LineRoute::host_buffer;
    std::streambuf* buffer = nullptr;
    std::ostream* tied = nullptr;
    std::optional<StreamSettings> settings;  // for a formatted line
};

bool is_written_under_stdouts_lock(platform::LineRoute route) noexcept {
    return route == platform::LineRoute::standard_output ||
           route == platform::LineRoute::unsynced_standard_output ||
           route == platform::LineRoute::string_buffer;
}

// Takes the settings a formatted line needs, from what the decision has
// read already, and uses up the pending width, as the stream's own first
// insertion would.
std::optional<StreamSettings> settings_for_line(std::ostream& out, const std::locale& locale,
                                                bool plain_decimals) {
    if (plain_decimals && out.width() == 0) return std::nullopt;
    std::optional<StreamSettings> settings(
        StreamSettings{out.flags(), out.width(), locale, plain_decimals});
    out.width(0);
    return settings;
}

// The one decision of a line, under stdout's lock. The line is the
// runtime's alone when its buffer is one the lock may cover, no stream is
// tied to it and its locale formats numbers (and, for a formatted line,
// widens its fill) with the classic facets: then
// it is written here and now, and false is returned. Otherwise `later`
// gets what the line needs and true is returned: every step that may reach
// the host's code (its facets, a tied stream, its buffer) runs after the
// lock is released.
bool write_now_or_take(std::ostream& out, const LineParts& line, HandedOverLine& later) {
    if (!out.good()) return false;
    std::streambuf* const buffer = out.rdbuf();
    const platform::LineRoute route = platform::line_route_of(buffer);
    const std::locale locale = out.getloc();
    const bool classic = formats_integers_classically(locale);
    const bool plain_decimals = classic && has_plain_decimal_flags(out.flags());
    // A formatted line's own stream also widens its fill by the locale.
    const bool formatted = !plain_decimals || out.width() != 0;
    const bool runtime_alone = classic && (!formatted || widens_classically(locale));
    if (is_written_under_stdouts_lock(route) && out.tie() == nullptr && runtime_alone) {
        LockedLineOutput output(out, buffer, route);
        if (const std::optional<StreamSettings> settings = settings_for_line(out, locale, plain_decimals)) {
            write_formatted_line(output, *settings, line.level, line.time, line.text, line.tail);
        } else {
            output.write(line.plain, line.plain_length);
        }
        output.finish();
        return false;
    }
    later.route = route;
    later.buffer = buffer;
    later.tied = out.tie();
    later.settings = settings_for_line(out, locale, plain_decimals);
    return true;
}

// After stdout's lock: the tied stream flushed, the line put together whole
// and handed to the buffer judged for it.
void hand_over(std::ostream& out, const HandedOverLine& later, const LineParts& line) {
    const bool runs_host_code = later.tied != nullptr || later.settings.has_value();
    if (runs_host_code) platform::give_back_broken_pipe();
    if (later.tied != nullptr) later.tied->flush();
    if (!later.settings) {
        hand_over_line(out, later.buffer, later.route, line.plain, line.plain_length);
        return;
    }
    LineStorage storage;
    write_formatted_line(storage, *later.settings, line.level, line.time, line.text, line.tail);
    hand_over_line(out, later.buffer, later.route, storage.data(), storage.size());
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
        HandedOverLine later;
        {
            const StandardOutputLocked locked;
            if (!write_now_or_take(out, line, later)) return;
        }
        hand_over(out, later, line);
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
