// The library's one conversation with the OrvixService.
#pragma once

#include <cstdint>
#include <string_view>

#include "cancellation.h"
#include "orvixlib.h"

namespace orvix {

// The public header's result codes, by the names the library uses.
inline constexpr std::int32_t result_ok = ORVIX_OK;
inline constexpr std::int32_t result_refused = ORVIX_REFUSED;
inline constexpr std::int32_t result_failed = ORVIX_FAILED;

// Connects to 127.0.0.1 on the stored port, sends `text`, receives once into
// `response` at most *response_size bytes and closes. On success stores the
// byte count in *response_size, ends the reply with a zero byte and returns 0.
// Returns 1 when refused before connecting (no port, a bad reply buffer, the
// socket layer did not start) and -1 when the connection, send or receive
// failed; in both cases the reply buffer is left as it was. `held` is the
// call's: the connect, the send and the receive are let be cancelled, and a
// thread cancelled there ends by unwinding out of it, with the socket closed
// and the socket layer released.
std::int32_t exchange(std::string_view text, char* response, std::int32_t* response_size,
                      const CancellationHeld& held);

}  // namespace orvix
