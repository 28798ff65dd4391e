#include "logger.h"

#include <cstring>
#include <iomanip>
#include <iostream>
#include <mutex>

namespace orvix {

Logger logger;

namespace {

// Lines of concurrent calls reach the stream whole and keep their width and
// fill settings apart.
std::mutex line_mutex;

// Puts back the flags and fill the host had on the stream, also when an
// insertion throws.
class StreamStateGuard {
public:
    explicit StreamStateGuard(std::ostream& out)
        : out_(out), flags_(out.flags()), fill_(out.fill()) {}
    ~StreamStateGuard() {
        out_.flags(flags_);
        out_.fill(fill_);
    }
    StreamStateGuard(const StreamStateGuard&) = delete;
    StreamStateGuard& operator=(const StreamStateGuard&) = delete;

private:
    std::ostream& out_;
    std::ios_base::fmtflags flags_;
    char fill_;
};

}  // namespace

char level_letter(LogLevel level) noexcept {
    static constexpr char letters[] = "DIWE";
    const auto index = static_cast<std::uint32_t>(level);
    return index < 4 ? letters[index] : '?';
}

void write_line_to(std::ostream& out, LogLevel level, const platform::LocalTime& time,
                   const std::string& message) {
    StreamStateGuard restore(out);
    out.fill('0');
    out << "[" << level_letter(level) << "] [" << std::setw(2) << time.day << "."
        << std::setw(2) << time.month << "." << std::setw(4) << time.year << " / "
        << std::setw(2) << time.hour << ":" << std::setw(2) << time.minute << ":"
        << std::setw(2) << time.second << "] ";
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
    out << '\n';
    out.flush();
}

void Logger::write_line(LogLevel level, std::string message) noexcept {
    try {
        platform::LocalTime now;
        if (!platform::to_local_time(platform::current_time(), now)) return;
        std::lock_guard<std::mutex> lock(line_mutex);
        write_line_to(std::cout, level, now, message);
    } catch (...) {
        // A host that made std::cout throw still gets its result code.
    }
}

void Logger::log(LogLevel level, const char* format, std::va_list args) noexcept {
    char buffer[log_message_capacity];
    platform::format_bounded(buffer, sizeof buffer, format, args);
    try {
        write_line(level, std::string(buffer, std::strlen(buffer)));
    } catch (...) {
        // Out of memory for the message: the line is dropped.
    }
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
