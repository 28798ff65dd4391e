// Builds one log line in memory the way the host's stream would print it, so
// the line reaches the stream with a single write and a single flush.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvix {

enum class LogLevel : std::int32_t { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The one-letter tag written between the first pair of brackets.
char level_letter(LogLevel level) noexcept;

class LineFormatter {
public:
    LineFormatter();
    LineFormatter(const LineFormatter&) = delete;
    LineFormatter& operator=(const LineFormatter&) = delete;

    // "[L] [dd.mm.yyyy / hh:mm:ss] " and the message, with a newline. The
    // numbers follow `host`'s base, adjustment and locale with fill '0', and
    // the width pending on `host` pads the opening bracket, as if each piece
    // had been inserted into `host` itself. The text stays valid until the
    // next call. Not for concurrent use.
    std::string_view format(const std::ostream& host, LogLevel level,
                            const platform::LocalTime& time, std::string_view message);

private:
    // The head through the host's number formatting, on a private stream
    // that copies the host's flags, pending width and locale.
    void append_stream_head(const std::ostream& host, LogLevel level,
                            const platform::LocalTime& time);

    // Appends to a string that keeps its capacity from line to line.
    class GrowingBuffer : public std::streambuf {
    public:
        std::string text;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize count) override;
    };

    GrowingBuffer buffer_;
    std::ostream stream_;
};

// Writes one line to `out` with one write and one flush, and uses up the
// width pending on it; its flags and fill are not touched. May throw what
// `out` throws.
void write_line_to(std::ostream& out, LineFormatter& formatter, LogLevel level,
                   const platform::LocalTime& time, std::string_view message);

}  // namespace orvix
