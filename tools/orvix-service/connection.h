// One connection of orvix-service: it reads one request (the first read and
// whatever has already arrived behind it, never waiting for the end of the
// stream), waits out --delay, sends the reply (in two parts with --split),
// logs one line and closes. It lives as long as a handler of it is pending.
#pragma once

#include <asio.hpp>

#include <memory>
#include <string>

namespace orvix::tools {

class Server;

// The longest request; one longer is cut off and its connection closed.
inline constexpr std::size_t request_limit = 64 * 1024;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server& server, asio::ip::tcp::socket socket);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();

    // True until the first bytes of a request have arrived.
    bool waiting_for_request() const { return waiting_for_request_; }

    // Closes the socket; the pending handlers end, and with them the
    // connection.
    void close();

private:
    void on_first_read(const asio::error_code& error, std::size_t received);
    std::size_t gather_what_arrived(std::size_t filled);
    void answer(const std::string& request);
    void send(std::size_t from, std::size_t to, bool then_the_rest);
    void finish(const std::string& outcome);

    Server& server_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    std::string buffer_;
    std::string reply_;
    std::string log_head_;
    bool waiting_for_request_ = true;
    bool finished_ = false;
};

}  // namespace orvix::tools
