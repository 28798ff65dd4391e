#include "logger.h"

#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>

namespace orvix {

Logger logger;

namespace {

// Everything below is used under this lock: lines of concurrent calls reach
// the stream whole, one write and one flush each.
std::mutex line_mutex;

// The local time of the current second, converted once per second.
class SecondClock {
public:
    const platform::LocalTime* now() {
        const std::int64_t second = platform::current_time();
        if (second != second_) {
            if (!platform::to_local_time(second, local_)) return nullptr;
            second_ = second;
        }
        return &local_;
    }

private:
    std::int64_t second_ = std::numeric_limits<std::int64_t>::min();
    platform::LocalTime local_;
};

// Built on first use, so loading the library does no work of its own.
struct LineWriter {
    SecondClock clock;
    LineFormatter formatter;
};

LineWriter& line_writer() {
    static LineWriter writer;
    return writer;
}

}  // namespace

void Logger::write_line(LogLevel level, std::string_view message) noexcept {
    try {
        std::lock_guard<std::mutex> lock(line_mutex);
        LineWriter& writer = line_writer();
        const platform::LocalTime* now = writer.clock.now();
        if (now == nullptr) return;
        write_line_to(std::cout, writer.formatter, level, *now, message);
    } catch (...) {
        // Out of memory, or a host that made std::cout throw: the line is
        // dropped and the call's result stands.
    }
}

void Logger::log(LogLevel level, const char* format, std::va_list args) noexcept {
    // Most stage messages are fixed texts: without a '%' the formatted text
    // is the format itself, so it needs no formatting pass.
    if (std::strchr(format, '%') == nullptr) {
        write_line(level, std::string_view(format, ::strnlen(format, log_message_capacity - 1)));
        return;
    }
    char buffer[log_message_capacity];
    platform::format_bounded(buffer, sizeof buffer, format, args);
    write_line(level, std::string_view(buffer, std::strlen(buffer)));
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

}  // namespace orvix
