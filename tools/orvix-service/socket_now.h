// Reads and writes on a connection that never wait: what has arrived, and
// what the socket takes now, so that a request that is there is answered
// without a round through the event loop.
#pragma once

#include <asio.hpp>

#include <cstddef>

namespace orvix::tools {

// What has arrived, up to `size` bytes; asio::error::would_block when
// nothing has, asio::error::eof when the peer closed.
std::size_t receive_now(asio::ip::tcp::socket& socket, char* data, std::size_t size,
                        asio::error_code& error);

// As much of `size` bytes as the socket takes now; asio::error::would_block
// when it takes nothing.
std::size_t send_now(asio::ip::tcp::socket& socket, const char* data, std::size_t size,
                     asio::error_code& error);

}  // namespace orvix::tools
