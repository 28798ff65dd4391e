#include "line_format.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <locale>
#include <string_view>

namespace orvix {

void LineFormatter::LineBuffer::start(std::ostream& target) noexcept {
    target_ = &target;
    setp(text_, text_ + sizeof text_);
}

void LineFormatter::LineBuffer::spill() {
    const std::streamsize collected = pptr() - pbase();
    setp(text_, text_ + sizeof text_);
    if (collected > 0) target_->write(text_, collected);
}

template <typename Put>
void LineFormatter::LineBuffer::put_in_pieces(std::size_t count, Put put) {
    while (count > 0) {
        if (pptr() == epptr()) spill();
        const std::size_t piece = std::min(count, static_cast<std::size_t>(epptr() - pptr()));
        put(pptr(), piece);
        pbump(static_cast<int>(piece));
        count -= piece;
    }
}

void LineFormatter::LineBuffer::append(const char* data, std::size_t count) {
    put_in_pieces(count, [&data](char* where, std::size_t piece) {
        std::memcpy(where, data, piece);
        data += piece;
    });
}

void LineFormatter::LineBuffer::append_repeated(char c, std::size_t count) {
    put_in_pieces(count, [c](char* where, std::size_t piece) { std::memset(where, c, piece); });
}

void LineFormatter::LineBuffer::finish() {
    spill();
    target_->flush();
}

LineFormatter::LineBuffer::int_type LineFormatter::LineBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    append(&byte, 1);
    return c;
}

std::streamsize LineFormatter::LineBuffer::xsputn(const char* data, std::streamsize count) {
    append(data, static_cast<std::size_t>(count));
    return count;
}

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

}  // namespace

LineFormatter::LineFormatter() : stream_(&buffer_) {}

std::size_t build_plain_head(char* out, const LocalTime& time) noexcept {
    // Built backwards; room for any int in each field.
    char built[plain_head_capacity];
    char* end = built + sizeof built;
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
    const auto length = static_cast<std::size_t>(built + sizeof built - end);
    std::memcpy(out, end, length);
    return length;
}

void LineFormatter::write(std::ostream& out, LogLevel level, const LocalTime& time,
                          std::string_view text, std::string_view tail) {
    const std::streamsize pending_width = out.width();
    const bool plain = prints_plain_decimals(out);
    char head[plain_head_capacity];
    const std::size_t head_length = plain ? build_plain_head(head, time) : 0;
    if (plain && pending_width <= 1) {
        // The same characters the stream would produce, put together whole
        // without its per-insertion machinery.
        if (pending_width != 0) out.width(0);
        write_plain_line(out, head, head_length, level, text, tail);
        return;
    }
    cut_to_message_limit(text, tail);
    buffer_.start(out);
    if (plain) {
        // A pending width pads the opening bracket with the fill '0'.
        buffer_.append_repeated('0', static_cast<std::size_t>(pending_width - 1));
        head[1] = level_letter(level);
        buffer_.append(head, head_length);
    } else {
        append_stream_head(out, level, time);
    }
    out.width(0);
    buffer_.append(text.data(), text.size());
    buffer_.append(tail.data(), tail.size());
    buffer_.append("\n", 1);
    buffer_.finish();
}

void LineFormatter::append_stream_head(const std::ostream& host, LogLevel level,
                                       const LocalTime& time) {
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

}  // namespace orvix
