/*
 * Decides whether bytes can stand in JSON as text and converts the others to and from base64.
 * `bytes_to_json` runs the strict UTF-8 check first and encodes only what fails it. Both base64
 * directions work on 24-bit groups, three bytes against four characters, with `=` filling a short
 * last group.
 */
#include "orvix-service/json_bytes.h"

#include <cstdint>

namespace orvix::tools {
namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the character's index in `base64_alphabet`, so `a` is 26 and `0` is 52. Anything else, `=`
// included, gives -1, which the decoder takes as a refusal.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Reads the sequence length from the lead byte, then gathers six bits from each following byte.
// For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives 0xE9. Empty input is valid.
bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            code = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            code = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is refused before its missing bytes are read.
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and code points past Unicode's end.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // `least` is indexed by sequence length, so its first two entries are never used. C0 80
        // decodes to 0, below the 0x80 a two-byte form must reach, and ED A0 80 decodes to the
        // surrogate 0xD800; both are refused.
        if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string base64_encoded(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    // Missing bytes of the last group count as zero bits, and `=` replaces the characters that
    // hold none of the input. The bytes 48 69 make the group 0x486900 and come out as `SGk=`.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += base64_alphabet[(group >> 18) & 63];
        text += base64_alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? base64_alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? base64_alphabet[group & 63] : '=';
    }
    return text;
}

// Accepts whole groups of four only; empty text gives an empty string, not an empty optional.
std::optional<std::string> base64_decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted in the last group alone, so an `=` in an earlier one reaches
        // `base64_value` and refuses the text.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Padded places count as zero to keep the group at 24 bits. `SGk=` has a pad of 1 and
            // rebuilds 0x486900, from which only the first two bytes are kept.
            const int value = k >= 4 - static_cast<std::size_t>(pad) ? 0 : base64_value(text[i + k]);
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        bytes += static_cast<char>((group >> 16) & 0xff);
        if (pad < 2) bytes += static_cast<char>((group >> 8) & 0xff);
        if (pad < 1) bytes += static_cast<char>(group & 0xff);
    }
    return bytes;
}

nlohmann::json bytes_to_json(std::string_view bytes) {
    if (is_utf8(bytes)) return nlohmann::json{{"text", std::string(bytes)}};
    return nlohmann::json{{"base64", base64_encoded(bytes)}};
}

}  // namespace orvix::tools
