#include "exchange.h"

#include <cstring>
#include <string_view>

#include "logger.h"
#include "platform/platform.h"
#include "service_port.h"

namespace orvix {

using namespace std::string_view_literals;

namespace {

// The caller's reply buffer must be usable before any socket is touched.
bool reply_buffer_is_valid(const char* response, const std::int32_t* response_size) {
    if (response == nullptr) {
        logger.error("Argument error: response == NULL"sv);
        return false;
    }
    if (response_size == nullptr) {
        logger.error("Argument error: response_size == NULL"sv);
        return false;
    }
    if (*response_size < 0) {
        logger.error("Argument error: *response_size < 0"sv);
        return false;
    }
    return true;
}

// The call's one socket, closed however the call ends, a cancellation's
// unwinding included.
class ConnectionSocket {
public:
    ConnectionSocket() noexcept : handle_(platform::open_stream_socket()) {}
    ~ConnectionSocket() { platform::close_socket(handle_); }
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    platform::SocketHandle handle() const noexcept { return handle_; }

private:
    platform::SocketHandle handle_;
};

// One started socket layer, released however the call ends.
class SocketLayerStarted {
public:
    SocketLayerStarted() noexcept = default;
    ~SocketLayerStarted() { platform::stop_sockets(); }
    SocketLayerStarted(const SocketLayerStarted&) = delete;
    SocketLayerStarted& operator=(const SocketLayerStarted&) = delete;
};

// Runs one blocking step with the host's own cancellation state in force.
template <typename Step>
auto blocking(const CancellationHeld& held, Step step) {
    const CancellationHeld::WhileBlocked blocked(held);
    return step();
}

// Connects, sends and receives once on a started socket layer. Returns the
// byte count received, or -1 when a step failed. The socket is closed either
// way.
std::int32_t connect_send_receive(std::uint16_t port, std::string_view text, char* response,
                                  std::int32_t limit, const CancellationHeld& held) {
    const ConnectionSocket socket;
    const platform::SocketHandle handle = socket.handle();
    logger.debug("Connecting to remote server"sv);
    if (!blocking(held, [&] { return platform::connect_loopback(handle, port); })) return -1;
    logger.debug("Sending request"sv);
    if (!blocking(held, [&] { return platform::send_all(handle, text.data(), text.size()); })) {
        return -1;
    }
    logger.debug("Receiving response"sv);
    const std::int32_t received =
        blocking(held, [&] { return platform::receive_once(handle, response, limit); });
    if (received >= 0) logger.debug("Cleaning up"sv);
    return received;
}

}  // namespace

std::int32_t exchange(std::string_view text, char* response, std::int32_t* response_size,
                      const CancellationHeld& held) {
    // One reading serves both the zero test and the connection.
    const std::int32_t port = service_port.load();
    if (port == 0) {
        logger.error("Argument error: port == 0"sv);
        return result_refused;
    }
    if (!reply_buffer_is_valid(response, response_size)) return result_refused;

    logger.debug("Initializing socket"sv);
    const int start_code = platform::start_sockets();
    if (start_code != 0) {
        logger.error("WSAStartup returned non-zero value: %i", start_code);
        return result_refused;
    }
    std::int32_t received;
    {
        const SocketLayerStarted socket_layer;
        received =
            connect_send_receive(static_cast<std::uint16_t>(port), text, response, *response_size, held);
    }
    if (received < 0) return result_failed;

    *response_size = received;
    response[received] = '\0';
    // The reply up to its first zero byte, as "%s" would print it.
    const auto shown = static_cast<std::size_t>(received);
    logger.debug_with_tail("Response: "sv, std::string_view(response, ::strnlen(response, shown)));
    return result_ok;
}

}  // namespace orvix
