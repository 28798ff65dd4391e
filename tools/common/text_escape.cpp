/*
 * Converts raw bytes to printable ASCII and back. Both directions share one set of escapes, so
 * unescaping what was escaped gives the same bytes again, NULs included. The way back also accepts
 * uppercase hex digits, and it stops at the first malformed escape with a message instead of a
 * partial result.
 */
#include "common/text_escape.h"

namespace orvix::tools {

std::string escape_bytes(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
        // A signed char would make 0xff negative and `byte >> 4` a bad index into `hex`; unsigned,
        // it gives 15 and 15, shown as \xff.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': shown += "\\\\"; break;
        case '\n': shown += "\\n"; break;
        case '\r': shown += "\\r"; break;
        case '\t': shown += "\\t"; break;
        case '\0': shown += "\\0"; break;
        default:
            if (byte >= 0x20 && byte < 0x7f) {
                shown += c;
            } else {
                shown += "\\x";
                shown += hex[byte >> 4];
                shown += hex[byte & 0xf];
            }
        }
    }
    return shown;
}

namespace {

// Gives -1 for a character that is no hex digit, which the caller treats like a missing one.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// `error` is written only on failure, so the result tells whether it holds a message.
std::optional<std::string> unescape_bytes(std::string_view shown, std::string& error) {
    std::string bytes;
    bytes.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            bytes += shown[i];
            continue;
        }
        // A lone backslash at the end yields NUL here, which matches no case (`'0'` is the digit)
        // and so ends as an unknown escape.
        const char next = i + 1 < shown.size() ? shown[i + 1] : '\0';
        i += 1;
        switch (next) {
        case '\\': bytes += '\\'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case '0': bytes += '\0'; break;
        case 'x': {
            const int high = i + 1 < shown.size() ? hex_value(shown[i + 1]) : -1;
            const int low = i + 2 < shown.size() ? hex_value(shown[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hexadecimal digits (at character " + std::to_string(i) + ")";
                return std::nullopt;
            }
            bytes += static_cast<char>(high * 16 + low);
            // Moves to the second digit; the loop's own step then passes it. For `\x41`, i goes
            // from 1 to 3 and the byte is 4 * 16 + 1 = 65, an A.
            i += 2;
            break;
        }
        default:
            error = "unknown escape at character " + std::to_string(i - 1) +
                    ": use \\\\, \\n, \\r, \\t, \\0 or \\xHH";
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace orvix::tools
