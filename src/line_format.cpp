#include "line_format.h"

#include <cstring>
#include <iomanip>
#include <locale>

#include "classic_integers.h"
#include <streambuf>

namespace orvix {
namespace {

// Writes `value` in decimal, padded on the left with '0' to `width`, ending
// at `end`; returns where the text begins.
char* put_padded(char* end, int value, int width) {
    char* begin = end;
    const bool negative = value < 0;
    unsigned magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--begin = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--begin = '-';
    // A stream pads a negative number to the left of its sign as well.
    while (end - begin < width) *--begin = '0';
    return begin;
}

// Collects a line in fixed storage; what does not fit goes on to the
// line's output ahead of the rest.
class LineBuffer : public std::streambuf {
public:
    explicit LineBuffer(LineSink& target) : target_(target) {
        setp(text_, text_ + sizeof text_);
    }

    void append(const char* data, std::size_t count) {
        put_in_pieces(count, [&data](char* where, std::size_t piece) {
            std::memcpy(where, data, piece);
            data += piece;
        });
    }

    void append_repeated(char c, std::size_t count) {
        put_in_pieces(count, [c](char* where, std::size_t piece) { std::memset(where, c, piece); });
    }

    // Writes what is still collected to the output.
    void spill() {
        const std::streamsize collected = pptr() - pbase();
        setp(text_, text_ + sizeof text_);
        if (collected > 0) target_.write(text_, static_cast<std::size_t>(collected));
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        append(&byte, 1);
        return c;
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        append(data, static_cast<std::size_t>(count));
        return count;
    }

private:
    // Fills `count` bytes, in as many pieces as the storage takes, with
    // put(where, piece_length).
    template <typename Put>
    void put_in_pieces(std::size_t count, Put put) {
        while (count > 0) {
            if (pptr() == epptr()) spill();
            const std::size_t piece = std::min(count, static_cast<std::size_t>(epptr() - pptr()));
            put(pptr(), piece);
            pbump(static_cast<int>(piece));
            count -= piece;
        }
    }

    // Room for the longest message with the widest head a host's number
    // formatting can make of the six fields, and the newline.
    char text_[log_message_limit + 512];
    LineSink& target_;
};

// The head through the host's number formatting, on a formatting object of
// the line's own that takes the host's flags, pending width and locale.
void append_stream_head(LineBuffer& buffer, const StreamSettings& settings, LogLevel level,
                        const LocalTime& time) {
    std::ostream formatter(&buffer);
    // The locale first: setting the fill widens it by the stream's locale,
    // which must be the line's, not the global one the stream began with.
    formatter.imbue(settings.locale);
    formatter.flags(settings.flags);
    formatter.fill('0');
    formatter.width(settings.width);
    formatter << "[" << level_letter(level) << "] [" << std::setw(2) << time.day << "."
              << std::setw(2) << time.month << "." << std::setw(4) << time.year << " / "
              << std::setw(2) << time.hour << ":" << std::setw(2) << time.minute << ":"
              << std::setw(2) << time.second << "] ";
}

}  // namespace

StreamSettings StreamSettings::of(const std::ostream& host) {
    return StreamSettings{host.flags(), host.width(), host.getloc(), prints_plain_decimals(host)};
}

bool has_plain_decimal_flags(std::ios_base::fmtflags flags) noexcept {
    const std::ios_base::fmtflags base = flags & std::ios_base::basefield;
    const std::ios_base::fmtflags adjust = flags & std::ios_base::adjustfield;
    return (base == std::ios_base::dec || base == std::ios_base::fmtflags{}) &&
           (adjust == std::ios_base::right || adjust == std::ios_base::fmtflags{}) &&
           (flags & std::ios_base::showpos) == std::ios_base::fmtflags{};
}

bool prints_plain_decimals(const std::ostream& host) {
    return has_plain_decimal_flags(host.flags()) && formats_integers_classically(host.getloc());
}

std::size_t build_plain_head(char* out, const LocalTime& time) noexcept {
    // Built backwards; room for any int in each field.
    char built[plain_head_capacity];
    char* end = built + sizeof built;
    const auto field = [&end](int value, int width, std::string_view after) {
        end -= after.size();
        std::memcpy(end, after.data(), after.size());
        end = put_padded(end, value, width);
    };
    field(time.second, 2, "] ");
    field(time.minute, 2, ":");
    field(time.hour, 2, ":");
    field(time.year, 4, " / ");
    field(time.month, 2, ".");
    field(time.day, 2, ".");
    end -= 5;
    std::memcpy(end, "[?] [", 5);
    const auto length = static_cast<std::size_t>(built + sizeof built - end);
    std::memcpy(out, end, length);
    return length;
}

std::size_t assemble_plain_line(char* line, const char* head, std::size_t head_length,
                                LogLevel level, std::string_view text,
                                std::string_view tail) noexcept {
    cut_to_message_limit(text, tail);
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
    return static_cast<std::size_t>(end - line);
}

void write_formatted_line(LineSink& output, const StreamSettings& settings, LogLevel level,
                          const LocalTime& time, std::string_view text, std::string_view tail) {
    cut_to_message_limit(text, tail);
    LineBuffer buffer(output);
    const std::streamsize pending_width = settings.width;
    if (settings.plain) {
        // The characters the stream would print, without its per-insertion
        // machinery: a pending width pads the opening bracket with '0'.
        char head[plain_head_capacity];
        const std::size_t head_length = build_plain_head(head, time);
        head[1] = level_letter(level);
        if (pending_width > 1) buffer.append_repeated('0', static_cast<std::size_t>(pending_width - 1));
        buffer.append(head, head_length);
    } else {
        append_stream_head(buffer, settings, level, time);
    }
    buffer.append(text.data(), text.size());
    buffer.append(tail.data(), tail.size());
    buffer.append("\n", 1);
    buffer.spill();
}

}  // namespace orvix
