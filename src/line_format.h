// Builds one log line the way the host's stream would print it and hands it
// to the stream with a single write and a single flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "local_time.h"

namespace orvix {

enum class LogLevel : std::int32_t { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The one-letter tag written between the first pair of brackets.
char level_letter(LogLevel level) noexcept;

// The longest message a line carries, in bytes.
inline constexpr std::size_t log_message_limit = 4095;

class LineFormatter {
public:
    LineFormatter();
    LineFormatter(const LineFormatter&) = delete;
    LineFormatter& operator=(const LineFormatter&) = delete;

    // Writes "[L] [dd.mm.yyyy / hh:mm:ss] ", the message (`text` followed by
    // `tail`, cut together to log_message_limit bytes) and a newline to
    // `out`, then flushes it. The numbers follow `out`'s base, adjustment and
    // locale with fill '0', and the width pending on `out` pads the opening
    // bracket, as if each piece had been inserted into `out` itself; the
    // width is used up, the flags and fill are left as they were. The line
    // goes out with one write unless a pending width makes it longer than the
    // line buffer. Allocates nothing. May throw what `out` throws. Not for
    // concurrent use.
    void write(std::ostream& out, LogLevel level, const LocalTime& time, std::string_view text,
               std::string_view tail = {});

private:
    // Collects a line in fixed storage; what does not fit goes on to the
    // target stream ahead of the rest.
    class LineBuffer : public std::streambuf {
    public:
        void start(std::ostream& target) noexcept;
        void append(const char* data, std::size_t count);
        void append_repeated(char c, std::size_t count);
        // Writes what is collected to the target and flushes it.
        void finish();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize count) override;

    private:
        void spill();

        // Room for the longest message with the widest head a host's number
        // formatting can make of the six fields, and the newline.
        char text_[log_message_limit + 512];
        std::ostream* target_ = nullptr;
    };

    // The head through the host's number formatting, on a private stream
    // that copies the host's flags, pending width and locale.
    void append_stream_head(const std::ostream& host, LogLevel level, const LocalTime& time);
    void append_plain_head(std::streamsize pending_width, LogLevel level, const LocalTime& time);

    LineBuffer buffer_;
    std::ostream stream_;

    // The plain head after its level letter, "dd.mm.yyyy / hh:mm:ss] ", kept
    // for the second it was built for: it changes once a second.
    LocalTime plain_time_;
    bool plain_time_valid_ = false;
    char plain_tail_[80];
    std::size_t plain_tail_length_ = 0;
};

}  // namespace orvix
