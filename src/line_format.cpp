#include "line_format.h"

#include <cstring>
#include <iomanip>
#include <locale>

namespace orvix {

char level_letter(LogLevel level) noexcept {
    static constexpr char letters[] = "DIWE";
    const auto index = static_cast<std::uint32_t>(level);
    return index < 4 ? letters[index] : '?';
}

LineFormatter::GrowingBuffer::int_type LineFormatter::GrowingBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize LineFormatter::GrowingBuffer::xsputn(const char* data, std::streamsize count) {
    text.append(data, static_cast<std::size_t>(count));
    return count;
}

namespace {

// True when the host's stream would print the numbers as plain zero-padded
// decimals: decimal base, right (or no) adjustment, no sign, classic locale.
bool prints_plain_decimals(const std::ostream& host) {
    const std::ios_base::fmtflags flags = host.flags();
    const std::ios_base::fmtflags base = flags & std::ios_base::basefield;
    const std::ios_base::fmtflags adjust = flags & std::ios_base::adjustfield;
    return (base == std::ios_base::dec || base == std::ios_base::fmtflags{}) &&
           (adjust == std::ios_base::right || adjust == std::ios_base::fmtflags{}) &&
           (flags & std::ios_base::showpos) == std::ios_base::fmtflags{} &&
           host.getloc() == std::locale::classic();
}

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

// "[L] [dd.mm.yyyy / hh:mm:ss] " in plain decimals. The stamp has room for
// any int in each field.
void append_plain_head(std::string& text, LogLevel level, const platform::LocalTime& time) {
    char head[96];
    char* end = head + sizeof head;
    const auto field = [&end](int value, int width, const char* after) {
        const std::size_t length = std::strlen(after);
        end -= length;
        std::memcpy(end, after, length);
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
    end[1] = level_letter(level);
    text.append(end, static_cast<std::size_t>(head + sizeof head - end));
}

}  // namespace

LineFormatter::LineFormatter() : stream_(&buffer_) { buffer_.text.reserve(4096 + 64); }

std::string_view LineFormatter::format(const std::ostream& host, LogLevel level,
                                       const platform::LocalTime& time, std::string_view message) {
    buffer_.text.clear();
    if (prints_plain_decimals(host)) {
        // The common case, written directly: the same characters the stream
        // would produce, without its per-insertion machinery.
        if (host.width() > 1) buffer_.text.append(static_cast<std::size_t>(host.width() - 1), '0');
        append_plain_head(buffer_.text, level, time);
    } else {
        append_stream_head(host, level, time);
    }
    buffer_.text.append(message);
    buffer_.text.push_back('\n');
    return buffer_.text;
}

void LineFormatter::append_stream_head(const std::ostream& host, LogLevel level,
                                       const platform::LocalTime& time) {
    stream_.clear();
    stream_.flags(host.flags());
    stream_.fill('0');
    stream_.width(host.width());
    if (stream_.getloc() != host.getloc()) stream_.imbue(host.getloc());

    stream_ << "[" << level_letter(level) << "] [" << std::setw(2) << time.day << "."
            << std::setw(2) << time.month << "." << std::setw(4) << time.year << " / "
            << std::setw(2) << time.hour << ":" << std::setw(2) << time.minute << ":"
            << std::setw(2) << time.second << "] ";
}

void write_line_to(std::ostream& out, LineFormatter& formatter, LogLevel level,
                   const platform::LocalTime& time, std::string_view message) {
    const std::string_view line = formatter.format(out, level, time, message);
    out.width(0);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

}  // namespace orvix
