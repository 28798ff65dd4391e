#include "orvix-service/socket_now.h"

namespace orvix::tools {
namespace {

// The socket is put in non-blocking mode once, and its plain read or write
// (`transfer`) then does not wait. Asio keeps the mode to itself: its own
// asynchronous operations on the socket work as before.
template <typename Transfer>
std::size_t without_waiting(asio::ip::tcp::socket& socket, asio::error_code& error,
                            Transfer transfer) {
    error.clear();
    if (!socket.non_blocking()) socket.non_blocking(true, error);
    if (error) return 0;
    const std::size_t done = transfer();
    if (error == asio::error::try_again) error = asio::error::would_block;
    return done;
}

}  // namespace

std::size_t receive_now(asio::ip::tcp::socket& socket, char* data, std::size_t size,
                        asio::error_code& error) {
    return without_waiting(socket, error,
                           [&] { return socket.read_some(asio::buffer(data, size), error); });
}

std::size_t send_now(asio::ip::tcp::socket& socket, const char* data, std::size_t size,
                     asio::error_code& error) {
    return without_waiting(socket, error,
                           [&] { return socket.write_some(asio::buffer(data, size), error); });
}

}  // namespace orvix::tools
