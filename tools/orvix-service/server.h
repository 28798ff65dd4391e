// orvix-service's listener, on one thread: an Asio acceptor on 127.0.0.1
// that admits connections up to the cap, makes room at the cap, sweeps the
// idle ones, and stops without hanging. The connections themselves belong
// to its ConnectionManager.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "orvix-service/connection.h"
#include "orvix-service/connection_manager.h"
#include "orvix-service/record.h"
#include "orvix-service/responder.h"
#include "orvix-service/matcher.h"
#include "orvix-service/rules.h"
#include "orvix-service/service_options.h"

namespace orvix::tools {

class Server {
public:
    // Binds and listens on 127.0.0.1, answering by `rules` first when there
    // are some, and opens the record; throws std::runtime_error when it
    // can't.
    Server(asio::io_context& io, ServiceOptions options, std::optional<RuleSet> rules);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }

    // Exchanges the record could not keep (a full disk); 0 without one.
    std::size_t unrecorded() const { return record_ ? record_->lost() : 0; }

    // Tells `observer` of each exchange as it is recorded (with or without
    // --record), and `finished` of the stop's end.
    void observe(std::function<void(const Exchange&)> observer, std::function<void()> finished);

    // The rules, when it answers by rules.
    RuleBook* rules() { return responder_.rules(); }

    // Starts accepting and waiting for the stop signals; the io_context's
    // run() returns once the server has stopped.
    void start();

    // The first stop closes the listener and the connections that have sent
    // nothing, and gives the requests in flight the grace period; the
    // second, or the end of the grace period, closes what is left.
    void request_stop();

private:
    enum class Run { serving, stopping, finished };

    void accept_next();
    void accept_failed(const asio::error_code& error);
    void make_room_when_one_waits();
    void try_to_make_room();
    void serve(asio::ip::tcp::socket socket);
    void place_freed();
    void pause_accepting();
    void wait_for_signal();
    void sweep_idle_connections();
    void finish_if_done();

    asio::io_context& io_;
    const ServiceOptions options_;
    const std::size_t connection_limit_;
    asio::ip::tcp::acceptor acceptor_;
    asio::signal_set signals_;
    asio::steady_timer accept_pause_;
    asio::steady_timer room_retry_;  // until the longest-silent one may be evicted
    asio::steady_timer grace_;
    asio::steady_timer idle_sweep_;  // one timer for every connection's idle time-out
    std::uint16_t port_ = 0;
    std::unique_ptr<char[]> read_buffer_;  // every connection's, one at a time
    Responder responder_;
    Matcher matcher_;  // before the record and the connections go, it has stopped
    std::unique_ptr<Record> record_;
    ServiceContext context_;
    ConnectionManager connections_;
    std::function<void(const Exchange&)> observer_;
    std::function<void()> finished_;
    Run run_ = Run::serving;
    bool accepting_ = false;                   // accepting now, or waiting to
    bool watching_for_a_waiting_one_ = false;  // at the cap, for a connection to admit
    bool sweeping_ = false;
    bool accept_failure_logged_ = false;
};

}  // namespace orvix::tools
