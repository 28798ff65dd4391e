// Builds one log line the way the host's stream would print it and hands it
// to the stream with a single write and a single flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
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
    bool prints_plain_decimals(const std::ostream& host) const;
    // Builds the plain head of `time` unless it is the one kept.
    void keep_plain_head(const LocalTime& time);
    void write_plain(std::ostream& out, LogLevel level, std::string_view text,
                     std::string_view tail);
    void append_stream_head(const std::ostream& host, LogLevel level, const LocalTime& time);

    LineBuffer buffer_;
    std::ostream stream_;
    const std::locale classic_ = std::locale::classic();

    // The plain head "[?] [dd.mm.yyyy / hh:mm:ss] ", the level letter left
    // open, kept for the second it was built for: it changes once a second.
    LocalTime plain_time_;
    bool plain_time_valid_ = false;
    char plain_head_[96];
    std::size_t plain_head_length_ = 0;
    // Where a plain line is put together whole: the head, the longest
    // message and the newline.
    char plain_line_[sizeof plain_head_ + log_message_limit + 1];
};

}  // namespace orvix
