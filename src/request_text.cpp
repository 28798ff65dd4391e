/*
 * Builds the text without printf: the id's digits go into a local array first, so the whole length
 * is checked before the caller's buffer is touched.
 */
#include "request_text.h"

#include <cstring>

namespace orvix {

std::size_t build_request_text(char* buffer, std::size_t capacity, std::int32_t id,
                               const char* payload) noexcept {
    // The id, built backwards: at most a sign and ten digits.
    char digits[11];
    char* begin = digits + sizeof digits;
    // Negating as unsigned keeps the smallest id defined: -2147483648 gives 2147483648.
    std::uint32_t magnitude = id < 0 ? 0u - static_cast<std::uint32_t>(id)
                                     : static_cast<std::uint32_t>(id);
    // Runs at least once, so id 0 gives "0".
    do {
        *--begin = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (id < 0) *--begin = '-';
    const auto head = static_cast<std::size_t>(digits + sizeof digits - begin);

    if (capacity < head + 2) return 0;  // the id, "|" and the zero byte
    const std::size_t room = capacity - head - 2;
    // One byte past the room is enough to tell a payload that is too long.
    const std::size_t payload_length = ::strnlen(payload, room + 1);
    if (payload_length > room) return 0;

    std::memcpy(buffer, begin, head);
    buffer[head] = '|';
    std::memcpy(buffer + head + 1, payload, payload_length);
    const std::size_t length = head + 1 + payload_length;
    buffer[length] = '\0';
    return length;
}

}  // namespace orvix
