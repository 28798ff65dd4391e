// Builds one log line the way the host's stream would print it and hands it
// to the stream with a single write and a single flush.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "local_time.h"

namespace orvix {

enum class LogLevel : std::int32_t { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The one-letter tag written between the first pair of brackets.
inline char level_letter(LogLevel level) noexcept {
    return "DIWE"[static_cast<std::uint32_t>(level) & 3u];
}

// The longest message a line carries, in bytes.
inline constexpr std::size_t log_message_limit = 4095;

// The longest plain head "[L] [dd.mm.yyyy / hh:mm:ss] " any int fields make.
inline constexpr std::size_t plain_head_capacity = 96;

// Whether the stream's locale is the classic one. libstdc++ lends the
// stream's locale out by reference, and a locale there is one pointer to
// its shared implementation: the same bytes are the same locale, which
// needs no call. Otherwise the locale is copied and compared, as getloc()
// and operator== do.
inline bool has_classic_locale(const std::ostream& host) {
    // A reference to the runtime's own classic locale: nothing to destroy.
    static const std::locale& classic = std::locale::classic();
#if defined(__GLIBCXX__)
    const std::locale& locale = host._M_getloc();
    if (std::memcmp(&locale, &classic, sizeof locale) == 0) return true;
    return locale == classic;
#else
    return host.getloc() == classic;
#endif
}

// True when `host` prints the numbers as plain zero-padded decimals: decimal
// base, right (or no) adjustment, no sign, the classic locale. Reads the
// stream's state only.
inline bool prints_plain_decimals(const std::ostream& host) {
    const std::ios_base::fmtflags flags = host.flags();
    const std::ios_base::fmtflags base = flags & std::ios_base::basefield;
    const std::ios_base::fmtflags adjust = flags & std::ios_base::adjustfield;
    return (base == std::ios_base::dec || base == std::ios_base::fmtflags{}) &&
           (adjust == std::ios_base::right || adjust == std::ios_base::fmtflags{}) &&
           (flags & std::ios_base::showpos) == std::ios_base::fmtflags{} &&
           has_classic_locale(host);
}

// Writes "[?] [dd.mm.yyyy / hh:mm:ss] " for `time` into `out` (room for
// plain_head_capacity bytes), the level letter left as '?'; returns its
// length.
std::size_t build_plain_head(char* out, const LocalTime& time) noexcept;

// Puts the line together whole in a buffer of its own (`head` with the
// level's letter, the message cut to log_message_limit bytes, a newline),
// then writes it to `out` with one write and flushes. Touches no other state
// than `out`'s, so concurrent calls may run it on a stream that is safe for
// concurrent writes. May throw what `out` throws.
// Cuts `text` and then `tail` so that together they hold at most
// log_message_limit bytes.
inline void cut_to_message_limit(std::string_view& text, std::string_view& tail) noexcept {
    text = text.substr(0, std::min(text.size(), log_message_limit));
    tail = tail.substr(0, std::min(tail.size(), log_message_limit - text.size()));
}

inline void write_plain_line(std::ostream& out, const char* head, std::size_t head_length,
                             LogLevel level, std::string_view text, std::string_view tail) {
    cut_to_message_limit(text, tail);
    char line[plain_head_capacity + log_message_limit + 1];
    char* end = line;
    std::memcpy(end, head, head_length);
    end[1] = level_letter(level);
    end += head_length;
    // An empty view may have no data at all, which memcpy must not see.
    if (!text.empty()) std::memcpy(end, text.data(), text.size());
    end += text.size();
    if (!tail.empty()) std::memcpy(end, tail.data(), tail.size());
    end += tail.size();
    *end++ = '\n';
    out.write(line, end - line);
    out.flush();
}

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
    // line buffer. The log uses it for the streams its plain path does not
    // take. Allocates nothing. May throw what `out` throws. Not for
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
        // Fills `count` bytes, in as many pieces as the storage takes, with
        // put(where, piece_length).
        template <typename Put>
        void put_in_pieces(std::size_t count, Put put);

        // Room for the longest message with the widest head a host's number
        // formatting can make of the six fields, and the newline.
        char text_[log_message_limit + 512];
        std::ostream* target_ = nullptr;
    };

    // The head through the host's number formatting, on a private stream
    // that copies the host's flags, pending width and locale.
    void append_stream_head(const std::ostream& host, LogLevel level, const LocalTime& time);

    LineBuffer buffer_;
    std::ostream stream_;
};

}  // namespace orvix
