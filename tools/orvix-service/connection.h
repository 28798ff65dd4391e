// One connection of orvix-service: it reads one request (the first read and
// whatever has already arrived behind it, never waiting for the end of the
// stream), waits out --delay, sends the reply (in two parts with --split),
// logs one line and closes. It lives as long as a handler of it is pending.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace orvix::tools {

class Server;

// The longest request; one longer is cut off and its connection closed.
// Requests are read into a buffer one byte longer, which tells an over-long
// request from one that fills the limit exactly.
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

    // True when it has sent nothing since `limit` or earlier.
    bool idle_since(std::chrono::steady_clock::time_point limit) const;
    void close_as_idle();

    // Closes the socket; the pending handlers end, and with them the
    // connection.
    void close();

private:
    void wait_for_request();
    void on_readable(const asio::error_code& waited);
    std::size_t gather_what_arrived(std::size_t filled);
    void answer(const std::string& request);
    void send(std::size_t from, std::size_t to, bool then_the_rest);
    void sent_up_to(std::size_t to, bool then_the_rest, const asio::error_code& error);
    void finish(const std::string& outcome);

    Server& server_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;  // --delay and --split
    const std::chrono::steady_clock::time_point accepted_at_;
    char* const buffer_;  // the server's, request_limit + 1 bytes; between handlers only
    std::string request_;
    std::string reply_;
    std::string log_head_;
    bool waiting_for_request_ = true;
    bool finished_ = false;
};

}  // namespace orvix::tools
