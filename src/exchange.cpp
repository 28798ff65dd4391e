#include "exchange.h"

#include <cstring>

#include "logger.h"
#include "platform/platform.h"
#include "service_port.h"

namespace orvix {
namespace {

// The caller's reply buffer must be usable before any socket is touched.
bool reply_buffer_is_valid(const char* response, const std::int32_t* response_size) {
    if (response == nullptr) {
        logger.error("Argument error: response == NULL");
        return false;
    }
    if (response_size == nullptr) {
        logger.error("Argument error: response_size == NULL");
        return false;
    }
    if (*response_size < 0) {
        logger.error("Argument error: *response_size < 0");
        return false;
    }
    return true;
}

// Connects, sends and receives on an open socket layer. Returns the byte
// count received, or -1 when a step failed. The socket is closed either way.
std::int32_t talk(std::uint16_t port, const char* text, std::size_t length, char* response,
                  std::int32_t limit) {
    platform::SocketHandle socket = platform::open_stream_socket();
    std::int32_t received = -1;
    logger.debug("Connecting to remote server");
    if (platform::connect_loopback(socket, port)) {
        logger.debug("Sending request");
        if (platform::send_all(socket, text, length)) {
            logger.debug("Receiving response");
            received = platform::receive_once(socket, response, limit);
            if (received >= 0) logger.debug("Cleaning up");
        }
    }
    platform::close_socket(socket);
    return received;
}

}  // namespace

std::int32_t exchange(const char* text, std::int32_t length, char* response,
                      std::int32_t* response_size) noexcept {
    // One reading serves both the zero test and the connection.
    const std::int32_t port = service_port.load();
    if (port == 0) {
        logger.error("Argument error: port == 0");
        return result_refused;
    }
    if (!reply_buffer_is_valid(response, response_size)) return result_refused;

    logger.debug("Initializing socket");
    const int start_code = platform::start_sockets();
    if (start_code != 0) {
        logger.error("WSAStartup returned non-zero value: %i", start_code);
        return result_refused;
    }
    const std::size_t text_length = length != 0 ? static_cast<std::size_t>(length)
                                                : std::strlen(text);
    const std::int32_t received = talk(static_cast<std::uint16_t>(port), text, text_length,
                                       response, *response_size);
    platform::stop_sockets();
    if (received < 0) return result_failed;

    *response_size = received;
    response[received] = '\0';
    logger.debug("Response: %s", response);
    return result_ok;
}

}  // namespace orvix
