#include "orvix-service/connection.h"

#include <utility>

#include "common/text_escape.h"
#include "orvix-service/socket_now.h"
#include "orvix-service/reply_policy.h"
#include "orvix-service/server.h"
#include "orvix-service/service_log.h"

namespace orvix::tools {
namespace {

std::string quoted(const std::string& bytes) { return "\"" + escape_bytes(bytes) + "\""; }

// "1 byte", "7 bytes".
std::string bytes_of(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string described(const std::string& bytes) { return bytes_of(bytes.size()) + " " + quoted(bytes); }

}  // namespace

Connection::Connection(Server& server, asio::ip::tcp::socket socket)
    : server_(server),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      accepted_at_(std::chrono::steady_clock::now()),
      buffer_(server.read_buffer()) {}

void Connection::close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    // The server hears of the end from the event loop, never from inside a
    // handler of this connection's.
    asio::post(socket_.get_executor(),
               [self = shared_from_this()] { self->server_.connection_ended(self); });
}

void Connection::start() {
    // The request has mostly arrived by the time its connection is
    // accepted; then it is read at once, without a round through the event
    // loop.
    if (!read_request_now()) wait_for_request();
}

bool Connection::close_unless_a_request_arrived(const std::string& why) {
    if (!waiting_for_request() || read_request_now()) return false;
    finish(why);
    return true;
}

void Connection::wait_for_request() {
    // Waits for the request to become readable, then reads it into the
    // server's one buffer: no connection holds 64 KiB while it waits.
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this()](const asio::error_code& error) {
                           self->on_readable(error);
                       });
}

void Connection::on_readable(const asio::error_code& waited) {
    // The request may have been read meanwhile by the idle sweep.
    if (finished_ || !waiting_for_request_) return;
    if (waited == asio::error::operation_aborted) return finish("closed by the stop");
    if (waited) return finish("connection failed before a request");
    if (!read_request_now()) wait_for_request();
}

bool Connection::read_request_now() {
    asio::error_code error;
    const std::size_t received = receive_now(socket_, buffer_, request_limit + 1, error);
    if (error == asio::error::would_block) return false;
    waiting_for_request_ = false;
    if (error == asio::error::eof) {
        finish("connection closed without a request");
        return true;
    }
    if (error) {
        finish("connection failed before a request");
        return true;
    }
    request_.assign(buffer_, received);
    log_head_ = described(request_) + " -> ";
    if (received > request_limit) {
        finish_and_linger("request over " + bytes_of(request_limit) + ": cut off, closed");
    } else {
        answer();
    }
    return true;
}

void Connection::answer() {
    const ServiceOptions& options = server_.options();
    if (options.close_without_reply) return finish_and_linger("closed without reply");
    reply_ = reply_to(request_, options);
    const std::size_t split = options.split_pause ? reply_.size() / 2 : reply_.size();
    if (options.delay.count() == 0) return send(0, split, split != reply_.size());
    timer_.expires_after(options.delay);
    timer_.async_wait([self = shared_from_this(), split](const asio::error_code& error) {
        if (error) return self->finish("closed by the stop before the reply");
        self->send(0, split, split != self->reply_.size());
    });
}

void Connection::send(std::size_t from, std::size_t to, bool then_the_rest) {
    // A reply mostly fits the socket's buffer: written at once, it needs no
    // round through the event loop; what does not fit is sent as it drains.
    asio::error_code error;
    std::size_t written = send_now(socket_, reply_.data() + from, to - from, error);
    if (error == asio::error::would_block) error.clear();
    if (error || from + written == to) return sent_up_to(to, then_the_rest, error);
    asio::async_write(
        socket_, asio::buffer(reply_.data() + from + written, to - from - written),
        [self = shared_from_this(), to, then_the_rest](const asio::error_code& failed, std::size_t) {
            self->sent_up_to(to, then_the_rest, failed);
        });
}

void Connection::sent_up_to(std::size_t to, bool then_the_rest, const asio::error_code& error) {
    if (error) return finish(described(reply_) + " (send failed)");
    if (!then_the_rest) {
        // A request that one send of OrvixLib's holds has arrived whole; a
        // larger one may still be arriving in pieces.
        if (request_.size() <= pieces_possible_above) return finish(described(reply_));
        return finish_and_linger(described(reply_));
    }
    timer_.expires_after(*server_.options().split_pause);
    timer_.async_wait([self = shared_from_this(), to](const asio::error_code& waited) {
        if (waited) return self->finish(described(self->reply_) + " (cut short by the stop)");
        self->send(to, self->reply_.size(), false);
    });
}

void Connection::finish(const std::string& outcome) {
    if (finished_) return;
    finished_ = true;
    ServiceLog::instance().line(log_head_ + outcome);
    close();
}

void Connection::finish_and_linger(const std::string& outcome) {
    if (finished_) return;
    finished_ = true;
    ServiceLog::instance().line(log_head_ + outcome);
    asio::error_code error;
    socket_.shutdown(asio::socket_base::shutdown_send, error);
    if (error) return close();
    timer_.expires_after(lingering_limit);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& waited) {
        if (!waited) self->close();
    });
    discard_until_the_client_closes();
}

void Connection::discard_until_the_client_closes() {
    if (closed_) return;
    for (;;) {
        asio::error_code error;
        receive_now(socket_, buffer_, request_limit + 1, error);
        if (error == asio::error::would_block) break;
        // The client's end of stream, or a failure: nothing more will come.
        if (error) return close();
    }
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this()](const asio::error_code& waited) {
                           if (waited) return self->close();
                           self->discard_until_the_client_closes();
                       });
}

}  // namespace orvix::tools
