/*
 * Makes one receive or send on an asio socket without waiting, by calling the system directly with
 * a per-call flag, so the socket's own blocking mode stays as it was. Calls interrupted by a
 * signal are repeated, and errno is turned into asio's error codes.
 */
#include "orvix-service/platform/socket_now.h"

#include <cerrno>
#include <sys/socket.h>

namespace orvix::tools {
namespace {

asio::error_code last_error() {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
    return {errno, asio::error::get_system_category()};
}

}  // namespace

std::size_t receive_now(asio::ip::tcp::socket& socket, char* data, std::size_t size,
                        asio::error_code& error) {
    ssize_t received;
    do {
        received = ::recv(socket.native_handle(), data, size, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    error.clear();
    if (received < 0) {
        error = last_error();
        return 0;
    }
    // recv also returns 0 when asked for 0 bytes, so only a non-empty buffer makes it the end of
    // the stream.
    if (received == 0 && size > 0) error = asio::error::eof;
    return static_cast<std::size_t>(received);
}

std::size_t send_now(asio::ip::tcp::socket& socket, const char* data, std::size_t size,
                     asio::error_code& error) {
    ssize_t sent;
    do {
        sent = ::send(socket.native_handle(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    error.clear();
    if (sent < 0) {
        error = last_error();
        return 0;
    }
    return static_cast<std::size_t>(sent);
}

}  // namespace orvix::tools
