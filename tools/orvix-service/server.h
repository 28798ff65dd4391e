// orvix-service's listener and its connections, on one thread: an Asio
// acceptor on 127.0.0.1, each connection read, answered and closed by
// handlers with deadlines, and a stop that cannot hang. The server owns its
// connections, as a connection manager does: a connection that closes tells
// it from the event loop, and it lets go of the connection there.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "orvix-service/service_options.h"

namespace orvix::tools {

class Connection;

class Server {
public:
    // Binds and listens on 127.0.0.1; throws std::runtime_error when it can't.
    Server(asio::io_context& io, ServiceOptions options);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    const ServiceOptions& options() const { return options_; }

    // Starts accepting and waiting for the stop signals; the io_context's
    // run() returns once the server has stopped.
    void start();

    // The first stop closes the listener and the connections that have sent
    // nothing, and gives the requests in flight the grace period; the
    // second, or the end of the grace period, closes what is left.
    void request_stop();

    // The buffer connections read their requests into, one at a time: the
    // server runs on one thread, and a request is copied out before its
    // handler returns.
    char* read_buffer() { return read_buffer_.get(); }

    // Called from the event loop for a connection that has closed.
    void connection_ended(const std::shared_ptr<Connection>& connection);

private:
    void accept_next();
    void accept_failed(const asio::error_code& error);
    void make_room_when_one_waits();
    void serve(asio::ip::tcp::socket socket);
    void pause_accepting();
    void wait_for_signal();
    void sweep_idle_connections();
    void close_everything();
    void finish_if_done();

    asio::io_context& io_;
    const ServiceOptions options_;
    const std::size_t connection_limit_;
    asio::ip::tcp::acceptor acceptor_;
    asio::signal_set signals_;
    asio::steady_timer accept_pause_;
    asio::steady_timer grace_;
    asio::steady_timer idle_sweep_;  // one timer for every connection's idle time-out
    std::uint16_t port_ = 0;
    std::unique_ptr<char[]> read_buffer_;
    std::set<std::shared_ptr<Connection>> connections_;
    bool accepting_ = false;             // accepting now, or waiting to
    bool watching_for_a_waiting_one_ = false;  // at the cap, for a connection to admit
    bool sweeping_ = false;
    bool accept_failure_logged_ = false;
    bool stopping_ = false;
    bool finished_ = false;
};

}  // namespace orvix::tools
