// The texts the library sends: the client id in decimal, "|" and a payload,
// byte for byte what "%i|%s" makes of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvixlib.h"

namespace orvix {

// The buffers the texts are built in, their zero byte included. A request
// whose text does not fit is refused, never sent cut.
inline constexpr std::size_t init_text_capacity = 128;
inline constexpr std::size_t request_text_capacity = ORVIX_REQUEST_TEXT_LIMIT + 1;

// The payload of the init text.
inline constexpr char init_payload[] = "!orvix_init";

// Writes `id`, "|" and `payload` (up to its zero byte) into `buffer` of
// `capacity` bytes and a zero byte after them. Returns the text's length, or
// 0 when it does not fit (a text is never empty); `payload` is read no
// further than the buffer could hold.
std::size_t build_request_text(char* buffer, std::size_t capacity, std::int32_t id,
                               const char* payload) noexcept;

}  // namespace orvix
