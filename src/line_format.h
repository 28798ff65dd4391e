// How one log line is put together: its head, its message cut to the bound,
// and its two shapes. A plain line is assembled whole in one buffer and
// written with one write. A formatted line follows the host stream's own
// number formatting and pending width, through a formatting object of the
// line's own, so that nothing but the pending width of the host's stream is
// ever changed. Both leave through a LineSink.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <ostream>
#include <string_view>

#include "line_output.h"  // LineSink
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

// A plain line: the head, the longest message and the newline.
inline constexpr std::size_t plain_line_capacity = plain_head_capacity + log_message_limit + 1;

// Cuts `text` and then `tail` so that together they hold at most
// log_message_limit bytes.
inline void cut_to_message_limit(std::string_view& text, std::string_view& tail) noexcept {
    text = text.substr(0, std::min(text.size(), log_message_limit));
    tail = tail.substr(0, std::min(tail.size(), log_message_limit - text.size()));
}

// What a formatted line takes from the host's stream, read under stdout's
// lock: its flags, its pending width and a copy of its locale, so that the
// line can be formatted after the lock is released.
struct StreamSettings {
    std::ios_base::fmtflags flags;
    std::streamsize width;
    std::locale locale;
    bool plain;  // prints_plain_decimals() of the same stream

    static StreamSettings of(const std::ostream& host);
};

// True when `flags` print numbers as plain decimals: decimal base, right (or
// no) adjustment, no sign.
bool has_plain_decimal_flags(std::ios_base::fmtflags flags) noexcept;

// True when `host` prints the numbers as plain zero-padded decimals: plain
// decimal flags and the classic locale's number formatting and punctuation.
// Reads the stream's flags and locale only, allocates nothing.
bool prints_plain_decimals(const std::ostream& host);

// Writes "[?] [dd.mm.yyyy / hh:mm:ss] " for `time` into `out` (room for
// plain_head_capacity bytes), the level letter left as '?'; returns its
// length.
std::size_t build_plain_head(char* out, const LocalTime& time) noexcept;

// Puts `head` with the level's letter, the message (`text` then `tail`, cut
// to log_message_limit bytes) and a newline into `line` (room for
// plain_line_capacity bytes); returns the line's length.
std::size_t assemble_plain_line(char* line, const char* head, std::size_t head_length,
                                LogLevel level, std::string_view text,
                                std::string_view tail) noexcept;

// Writes the line to `output` as if each piece had been inserted into
// a stream of `settings`: the numbers follow its base, adjustment and locale
// with fill '0', and the pending width pads the opening bracket. The caller
// uses the width up on the host's stream. The line goes out in as few
// writes as a buffer of the line's own takes (one unless the pending width
// is wider than the buffer). Allocates nothing once the locale has served a
// line. Runs the locale's facets, which may be the host's; may throw what
// they or the output throw.
void write_formatted_line(LineSink& output, const StreamSettings& settings, LogLevel level,
                          const LocalTime& time, std::string_view text,
                          std::string_view tail = {});

}  // namespace orvix
