/*
 * Makes one receive or send on an asio socket without waiting. Each call first makes sure the
 * socket is non-blocking, a mode that stays on afterwards, then does a single read_some or
 * write_some.
 */
#include "orvix-service/platform/socket_now.h"

namespace orvix::tools {
namespace {

// Winsock has no per-call flag: the socket is put in non-blocking mode once.
bool make_non_blocking(asio::ip::tcp::socket& socket, asio::error_code& error) {
    if (!socket.non_blocking()) socket.non_blocking(true, error);
    return !error;
}

}  // namespace

std::size_t receive_now(asio::ip::tcp::socket& socket, char* data, std::size_t size,
                        asio::error_code& error) {
    error.clear();
    if (!make_non_blocking(socket, error)) return 0;
    const std::size_t received = socket.read_some(asio::buffer(data, size), error);
    // Callers need to test for would_block alone, as with the POSIX version; a count of 0 comes
    // with it.
    if (error == asio::error::try_again) error = asio::error::would_block;
    return received;
}

std::size_t send_now(asio::ip::tcp::socket& socket, const char* data, std::size_t size,
                     asio::error_code& error) {
    error.clear();
    if (!make_non_blocking(socket, error)) return 0;
    const std::size_t sent = socket.write_some(asio::buffer(data, size), error);
    if (error == asio::error::try_again) error = asio::error::would_block;
    return sent;
}

}  // namespace orvix::tools
