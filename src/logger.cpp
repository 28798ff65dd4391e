#include "logger.h"

#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>

#include "process_lifetime.h"

namespace orvix {

Logger logger;

namespace {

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

// What the log keeps per process. Everything in it is used under `lock`, so
// lines of concurrent calls reach the stream whole.
struct LineWriter {
    std::mutex lock;
    SecondClock clock;
    LineFormatter formatter;
};

// Built on the first line, so loading the library does no work of its own,
// and never destroyed, so a call from a host's exit handler or static
// destructor still finds it whole.
LineWriter& line_writer() {
    static NeverDestroyed<LineWriter> writer;
    return writer.get();
}

}  // namespace

void Logger::write_line(LogLevel level, std::string_view message) noexcept {
    try {
        LineWriter& writer = line_writer();
        std::lock_guard<std::mutex> lock(writer.lock);
        const platform::LocalTime* now = writer.clock.now();
        if (now == nullptr) return;
        writer.formatter.write(std::cout, level, *now, message);
    } catch (...) {
        // A host that made std::cout throw: the line is dropped and the
        // call's result stands.
    }
}

void Logger::log(LogLevel level, const char* format, std::va_list args) noexcept {
    // Most stage messages are fixed texts: without a '%' the formatted text
    // is the format itself, so it needs no formatting pass.
    if (std::strchr(format, '%') == nullptr) {
        write_line(level, std::string_view(format, ::strnlen(format, log_message_limit)));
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
