#include "logger.h"

#include <cstring>
#include <iostream>
#include <typeinfo>
#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif

#include "platform/platform.h"
#include "process_lifetime.h"

namespace orvix {

Logger logger;

namespace {

// True for a stream whose writes go on whole, each in one call, to the C
// library's stdout, which locks around every call: the standard makes
// concurrent output on such a synchronised standard stream race-free, so a
// line written with one write cannot be split by another thread's line.
// That is std::cout as libstdc++ sets it up, unless the host turned the
// synchronisation off or put a buffer of its own in its place. Elsewhere the
// log takes its lock.
bool writes_go_whole_to_stdio(const std::ostream& out) {
#if defined(__GLIBCXX__) && defined(__GXX_RTTI)
    const std::streambuf* buffer = out.rdbuf();
    return buffer != nullptr && typeid(*buffer) == typeid(__gnu_cxx::stdio_sync_filebuf<char>);
#else
    (void)out;
    return false;
#endif
}

}  // namespace

Logger::State& Logger::state() {
    static NeverDestroyed<State> built;
    return built.get();
}

void Logger::write_line(LogLevel level, std::string_view text, std::string_view tail) noexcept {
    try {
        State& log_state = state();
        std::ostream& out = std::cout;
        const std::streamsize pending_width = out.width();
        if (pending_width <= 1 && prints_plain_decimals(out)) {
            // A plain line: the shared head of the current second, the line
            // put together whole.
            char head[plain_head_capacity];
            const std::size_t head_length = log_state.head.current(head);
            if (head_length == 0) return;
            if (pending_width == 0 && writes_go_whole_to_stdio(out)) {
                write_plain_line(out, head, head_length, level, text, tail);
                return;
            }
            std::lock_guard<std::mutex> lock(log_state.lock);
            if (pending_width != 0) out.width(0);
            write_plain_line(out, head, head_length, level, text, tail);
            return;
        }
        // The host's own number formatting, or a pending width to pad with.
        std::lock_guard<std::mutex> lock(log_state.lock);
        const LocalTime* now = log_state.clock.now();
        if (now == nullptr) return;
        log_state.formatter.write(out, level, *now, text, tail);
    } catch (...) {
        // A host that made std::cout throw: the line is dropped and the
        // call's result stands.
    }
}

void Logger::log(LogLevel level, const char* format, std::va_list args) noexcept {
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

void Logger::debug(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    log(LogLevel::Debug, format, args);
    va_end(args);
}

void Logger::info(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    log(LogLevel::Info, format, args);
    va_end(args);
}

void Logger::error(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    log(LogLevel::Error, format, args);
    va_end(args);
}

void Logger::debug(std::string_view text) noexcept { write_line(LogLevel::Debug, text, {}); }

void Logger::debug_with_tail(std::string_view text, std::string_view tail) noexcept {
    write_line(LogLevel::Debug, text, tail);
}

void Logger::error(std::string_view text) noexcept { write_line(LogLevel::Error, text, {}); }

}  // namespace orvix
