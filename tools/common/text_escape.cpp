#include "common/text_escape.h"

namespace orvix::tools {

std::string escape_bytes(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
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

}  // namespace orvix::tools
