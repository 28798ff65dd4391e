#include "orvix-service/server.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "orvix-service/connection.h"
#include "orvix-service/platform/process.h"
#include "orvix-service/service_log.h"

namespace orvix::tools {
namespace {

// How long accepting pauses when the system refuses a new connection (out
// of descriptors or memory), instead of retrying at once for ever.
constexpr std::chrono::milliseconds accept_retry_pause{100};

// Each idle connection is closed within a sweep interval after its time-out.
constexpr std::chrono::milliseconds sweep_interval{250};

asio::ip::tcp::acceptor listen_on_loopback(asio::io_context& io, std::uint16_t port) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // Like the earlier service: a port in TIME_WAIT can be bound again.
    if (!error) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    // Accepts are tried at once and waited for only when none is pending.
    if (!error) acceptor.non_blocking(true, error);
    if (error) {
        std::string message = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                              error.message();
        if (error == asio::error::address_in_use) message += " (--port 0 picks a free port)";
        throw std::runtime_error(message);
    }
    return acceptor;
}

std::string connections_of(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " connection" : " connections");
}

// A forwarding connection holds a second socket, to the real service, so
// the descriptors left for connections allow half as many: no request is
// then reset for want of a descriptor on its way to the real service.
std::size_t connections_descriptors_allow(const ServiceOptions& options) {
    const std::size_t allowed = connections_the_descriptor_limit_allows();
    return options.forward_port ? std::max<std::size_t>(1, allowed / 2) : allowed;
}

}  // namespace

Server::Server(asio::io_context& io, ServiceOptions options, std::optional<RuleSet> rules)
    : io_(io),
      options_(std::move(options)),
      connection_limit_(std::min(options_.max_connections, connections_descriptors_allow(options_))),
      acceptor_(listen_on_loopback(io, options_.port)),
      signals_(io),
      accept_pause_(io),
      room_retry_(io),
      grace_(io),
      idle_sweep_(io),
      read_buffer_(new char[request_limit + 1]),
      responder_(options_, std::move(rules)),
      matcher_(responder_),
      record_(options_.record_path ? std::make_unique<Record>(*options_.record_path) : nullptr),
      context_{options_, read_buffer_.get(), responder_, matcher_, nullptr},
      connections_([this] { place_freed(); }) {
    port_ = acceptor_.local_endpoint().port();
    if (record_) context_.recorded = [this](const Exchange& exchange) { record_->write(exchange); };
    for (const int stop_signal : stop_signals()) signals_.add(stop_signal);
}

void Server::observe(std::function<void(const Exchange&)> observer, std::function<void()> finished) {
    observer_ = std::move(observer);
    finished_ = std::move(finished);
    context_.recorded = [this](const Exchange& exchange) {
        if (record_) record_->write(exchange);
        observer_(exchange);
    };
}

void Server::start() {
    if (connection_limit_ < options_.max_connections) {
        ServiceLog::instance().line("serving at most " + connections_of(connection_limit_) +
                                    " at once: the descriptor limit allows no more");
    }
    wait_for_signal();
    accept_next();
}

void Server::sweep_idle_connections() {
    // Runs only while connections are open: an idle service sleeps.
    if (options_.idle_timeout.count() == 0 || run_ == Run::finished || sweeping_ ||
        connections_.empty()) {
        return;
    }
    sweeping_ = true;
    idle_sweep_.expires_after(sweep_interval);
    idle_sweep_.async_wait([this](const asio::error_code& error) {
        sweeping_ = false;
        if (error) return;
        connections_.close_silent_since(
            std::chrono::steady_clock::now() - options_.idle_timeout,
            "nothing sent in " + std::to_string(options_.idle_timeout.count()) + " s: reset");
        sweep_idle_connections();
    });
}

void Server::wait_for_signal() {
    signals_.async_wait([this](const asio::error_code& error, int) {
        if (error) return;
        request_stop();
        if (run_ != Run::finished) wait_for_signal();
    });
}

void Server::accept_next() {
    // Takes the connections already waiting one after another, and asks the
    // event loop only when none is left. accepting_ also keeps a connection
    // that ends inside this loop from starting a second one.
    if (accepting_ || run_ != Run::serving) return;
    accepting_ = true;
    // A few at a time: a steady flood of connections must not keep the
    // event loop from the stop signals, the idle sweep and the connections
    // that wait for their request.
    constexpr int accepts_per_turn = 32;
    for (int accepted = 0; run_ == Run::serving && connections_.size() < connection_limit_; ++accepted) {
        if (accepted == accepts_per_turn) {
            asio::post(io_, [this] {
                accepting_ = false;
                accept_next();
            });
            return;
        }
        asio::error_code error;
        asio::ip::tcp::socket socket = acceptor_.accept(error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            acceptor_.async_accept([this](const asio::error_code& failed, asio::ip::tcp::socket accepted) {
                accepting_ = false;
                if (run_ != Run::serving) return;
                if (failed) return accept_failed(failed);
                serve(std::move(accepted));
                accept_next();
            });
            return;
        }
        if (error == asio::error::connection_aborted) continue;  // the peer gave up first
        if (error) {
            accepting_ = false;
            return accept_failed(error);
        }
        serve(std::move(socket));
    }
    accepting_ = false;
    if (run_ == Run::serving) make_room_when_one_waits();
}

void Server::make_room_when_one_waits() {
    // At the cap, a connection waiting to be accepted is admitted by closing
    // one that has been answered and lingers, or one that has sent nothing
    // for long enough: silent clients must not make every normal one wait
    // out their idle time-out. With neither, the next connection to end
    // makes the room.
    if (watching_for_a_waiting_one_) return;
    watching_for_a_waiting_one_ = true;
    acceptor_.async_wait(asio::socket_base::wait_read, [this](const asio::error_code& error) {
        watching_for_a_waiting_one_ = false;
        if (error || run_ != Run::serving) return;
        try_to_make_room();
    });
}

void Server::try_to_make_room() {
    if (run_ != Run::serving || connections_.size() < connection_limit_) return;
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    // A closed one's end brings the next accept.
    if (connections_.make_room(std::chrono::steady_clock::now(), retry_at) || !retry_at) return;
    room_retry_.expires_at(*retry_at);
    room_retry_.async_wait([this](const asio::error_code& error) {
        if (!error) try_to_make_room();
    });
}

void Server::serve(asio::ip::tcp::socket socket) {
    accept_failure_logged_ = false;
    auto connection = std::make_shared<Connection>(connections_, context_, std::move(socket));
    connections_.add(connection);
    connection->start();
    sweep_idle_connections();
}

void Server::place_freed() {
    if (connections_.empty()) give_memory_back();
    if (run_ != Run::serving) return finish_if_done();
    accept_next();
}

void Server::accept_failed(const asio::error_code& error) {
    if (!accept_failure_logged_) {
        ServiceLog::instance().line("cannot accept a connection (" + error.message() +
                                    "): pausing, then trying again");
        accept_failure_logged_ = true;
    }
    pause_accepting();
}

void Server::pause_accepting() {
    accept_pause_.expires_after(accept_retry_pause);
    accept_pause_.async_wait([this](const asio::error_code& error) {
        if (!error) accept_next();
    });
}

void Server::request_stop() {
    if (run_ != Run::serving) {
        matcher_.abandon();
        connections_.close_all();
        return finish_if_done();
    }
    run_ = Run::stopping;
    ServiceLog::instance().line("stopping");
    asio::error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    room_retry_.cancel();
    // Connections that sent nothing have nothing in flight.
    connections_.close_silent_and_hanging("closed by the stop, nothing sent: reset");
    grace_.expires_after(options_.grace);
    grace_.async_wait([this](const asio::error_code& error) {
        if (error) return;
        matcher_.abandon();
        connections_.close_all();
        finish_if_done();
    });
    finish_if_done();
}

void Server::finish_if_done() {
    if (run_ != Run::stopping || !connections_.empty()) return;
    run_ = Run::finished;
    // What a record's reader has not taken yet gets a moment, not more.
    if (record_) record_->drain(std::chrono::seconds(1));
    if (record_ && record_->lost() > 0) {
        ServiceLog::instance().line(std::to_string(record_->lost()) +
                                    " exchanges were not recorded");
    }
    if (finished_) finished_();
    // Nothing is left to wait for, so the io_context's run() returns.
    grace_.cancel();
    idle_sweep_.cancel();
    asio::error_code ignored;
    signals_.cancel(ignored);
}

}  // namespace orvix::tools
