#include "orvix-service/connection.h"

#include <algorithm>
#include <utility>

#include "orvix-service/connection_manager.h"
#include "orvix-service/log_text.h"
#include "orvix-service/responder.h"
#include "orvix-service/service_log.h"
#include "orvix-service/socket_now.h"

namespace orvix::tools {

Connection::Connection(ConnectionManager& manager, ServiceContext& context,
                       asio::ip::tcp::socket socket)
    : manager_(manager),
      context_(context),
      options_(context.options),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      accepted_at_(std::chrono::steady_clock::now()),
      accepted_on_(std::chrono::system_clock::now()),
      buffer_(context.read_buffer) {}

void Connection::enter(Phase phase) {
    phase_ = phase;
    manager_.phase_changed(*this);
}

void Connection::close() {
    if (phase_ == Phase::closed) return;
    enter(Phase::closed);
    asio::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    if (upstream_) upstream_->cancel();
    // The manager hears of the end from the event loop, never from inside a
    // handler of this connection's.
    asio::post(socket_.get_executor(),
               [self = shared_from_this()] { self->manager_.ended(self); });
}

void Connection::start() {
    // The request has mostly arrived by the time its connection is
    // accepted; then it is read at once, without a round through the event
    // loop.
    if (!read_request_now()) wait_for_request();
}

bool Connection::close_unless_a_request_arrived(const std::string& why, Ending ending) {
    if (phase_ != Phase::waiting_for_request || read_request_now()) return false;
    close_unanswered(why, ending);
    return true;
}

void Connection::close_unanswered(const std::string& why, Ending ending) {
    finish_with_reset(why, ending);
}

void Connection::close_to_make_room() {
    ServiceLog::instance().line("answered and lingering: closed to admit a waiting connection");
    close();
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
    if (phase_ != Phase::waiting_for_request) return;
    if (waited) return finish("connection failed before a request", Ending::no_request);
    if (!read_request_now()) wait_for_request();
}

bool Connection::read_request_now() {
    asio::error_code error;
    const std::size_t received = receive_now(socket_, buffer_, request_limit + 1, error);
    if (error == asio::error::would_block) return false;
    enter(Phase::answering);
    if (error == asio::error::eof) {
        finish("connection closed without a request", Ending::no_request);
        return true;
    }
    if (error) {
        finish("connection failed before a request", Ending::no_request);
        return true;
    }
    request_.assign(buffer_, received);
    request_read_ = true;
    log_head_ = described_in_log(request_, options_.log_whole_texts) + " -> ";
    if (received > request_limit) {
        finish_with_reset("request over " + bytes_of(request_limit) + ": cut off, reset",
                          Ending::cut_off);
    } else {
        answer();
    }
    return true;
}

void Connection::answer() {
    answer_ = context_.responder.answer(request_);
    answer_decided_ = true;
    if (answer_.delay.count() == 0) return carry_out();
    timer_.expires_after(answer_.delay);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) self->carry_out();  // else closed meanwhile
    });
}

void Connection::carry_out() {
    switch (answer_.action) {
    case Answer::Action::reply:
        return start_reply();
    case Answer::Action::close:
        return finish_and_linger("closed without reply", Ending::closed);
    case Answer::Action::reset:
        return finish_with_reset("reset without reply", Ending::reset);
    case Answer::Action::forward:
        return forward();
    }
}

// The most of a relayed answer the record keeps; the client gets it all.
constexpr std::size_t recorded_relay_limit = 1024 * 1024;

void Connection::forward() {
    upstream_ = std::make_shared<Upstream>(socket_.get_executor(), *options_.forward_port);
    const auto self = shared_from_this();
    upstream_->exchange(
        request_, [self](const char* data, std::size_t length) { self->relay(data, length); },
        [self](Upstream::Outcome outcome, const std::string& why) { self->upstream_ended(outcome, why); });
}

// A piece of the real service's answer: kept for the record (up to its
// bound) and passed on to the client at once.
void Connection::relay(const char* data, std::size_t length) {
    if (phase_ != Phase::answering) return;
    const bool first = answer_.reply.empty() && !reply_cut_;
    const std::size_t kept = std::min(length, recorded_relay_limit - answer_.reply.size());
    answer_.reply.append(data, kept);
    if (kept < length) reply_cut_ = true;
    const bool writing = !relay_queue_.empty();
    relay_queue_.emplace_back(data, length);
    if (!writing) relay_next();
    if (first) watch_the_client_while_relaying();
}

// Writes the queue's front piece, then the next; once it is empty and the
// real service has ended, the exchange ends.
void Connection::relay_next() {
    if (phase_ != Phase::answering) return;
    if (relay_queue_.empty()) {
        if (upstream_end_) end_relay();
        return;
    }
    asio::async_write(socket_, asio::buffer(relay_queue_.front()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                          if (self->phase_ != Phase::answering) return;
                          if (error) return self->end_relay_by_the_client("the client went first");
                          self->relay_queue_.pop_front();
                          self->relay_next();
                      });
}

// A client that has its answer closes (OrvixLib does after its one
// receive): then the exchange ends there, whatever the real service still
// waits for.
void Connection::watch_the_client_while_relaying() {
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this()](const asio::error_code& waited) {
                           if (self->phase_ != Phase::answering) return;
                           asio::error_code error = waited;
                           if (!error) {
                               receive_now(self->socket_, self->buffer_, request_limit + 1, error);
                               if (error == asio::error::would_block || !error) {
                                   return self->watch_the_client_while_relaying();
                               }
                           }
                           self->end_relay_by_the_client("the client closed");
                       });
}

// The client took what it took: the real service is let go.
void Connection::end_relay_by_the_client(const char* how) {
    if (upstream_) upstream_->cancel();
    upstream_.reset();
    finish(described_in_log(answer_.reply, options_.log_whole_texts) + " (relayed; " + how + ")",
           Ending::answered);
}

void Connection::upstream_ended(Upstream::Outcome outcome, const std::string& why) {
    upstream_.reset();
    if (phase_ != Phase::answering) return;
    const std::string where = "127.0.0.1:" + std::to_string(*options_.forward_port);
    const bool nothing_came = answer_.reply.empty() && !reply_cut_;
    if (outcome == Upstream::Outcome::unreachable) {
        return finish_with_reset("could not reach the real service on " + where + " (" + why +
                                     "): reset",
                                 Ending::unreachable);
    }
    if (nothing_came && outcome == Upstream::Outcome::reset) {
        return finish_with_reset("the real service on " + where + " did not answer (" + why +
                                     "): reset",
                                 Ending::reset);
    }
    if (nothing_came) {
        return finish_and_linger("the real service on " + where + " closed without a reply",
                                 Ending::closed);
    }
    upstream_end_ = outcome;
    if (relay_queue_.empty()) end_relay();
}

// The real service has ended and all it sent has gone to the client.
void Connection::end_relay() {
    const std::string reply = described_in_log(answer_.reply, options_.log_whole_texts);
    if (upstream_end_ == Upstream::Outcome::reset) {
        return finish_with_reset(reply + " (then the real service reset)", Ending::answered);
    }
    if (request_.size() <= pieces_possible_above) return finish(reply, Ending::answered);
    finish_and_linger(reply, Ending::answered);
}

void Connection::start_reply() {
    const std::size_t size = answer_.reply.size();
    std::size_t split = size;
    if (answer_.split_pause) split = answer_.split_at ? std::min(*answer_.split_at, size) : size / 2;
    send(0, split, split != size);
}

void Connection::send(std::size_t from, std::size_t to, bool then_the_rest) {
    // The record's line goes out before the reply's first part: OrvixLib's
    // call returns with what its one receive brings, the first part of a
    // split reply, and a test that reads the record then must find the
    // exchange there, answered whatever ends the connection after.
    if (from == 0) record(Ending::answered);
    // A reply mostly fits the socket's buffer: written at once, it needs no
    // round through the event loop; what does not fit is sent as it drains.
    const std::string& reply = answer_.reply;
    asio::error_code error;
    std::size_t written = send_now(socket_, reply.data() + from, to - from, error);
    if (error == asio::error::would_block) error.clear();
    if (error || from + written == to) return sent_up_to(to, then_the_rest, error);
    asio::async_write(
        socket_, asio::buffer(reply.data() + from + written, to - from - written),
        [self = shared_from_this(), to, then_the_rest](const asio::error_code& failed, std::size_t) {
            self->sent_up_to(to, then_the_rest, failed);
        });
}

void Connection::sent_up_to(std::size_t to, bool then_the_rest, const asio::error_code& error) {
    if (phase_ != Phase::answering) return;
    const std::string reply = described_in_log(answer_.reply, options_.log_whole_texts);
    if (error) return finish(reply + " (send failed)", Ending::failed);
    if (!then_the_rest) {
        // A request that one send of OrvixLib's holds has arrived whole; a
        // larger one may still be arriving in pieces.
        if (request_.size() <= pieces_possible_above) return finish(reply, Ending::answered);
        return finish_and_linger(reply, Ending::answered);
    }
    timer_.expires_after(*answer_.split_pause);
    timer_.async_wait([self = shared_from_this(), to](const asio::error_code& waited) {
        if (waited) return;  // closed meanwhile
        self->send(to, self->answer_.reply.size(), false);
    });
}

void Connection::log_and_record(const std::string& outcome, Ending ending) {
    ServiceLog::instance().line(log_head_ + outcome);
    record(ending);
}

void Connection::record(Ending ending) {
    if (context_.record == nullptr || recorded_) return;
    recorded_ = true;
    Exchange exchange;
    exchange.began = accepted_on_;
    exchange.took = std::chrono::steady_clock::now() - accepted_at_;
    if (request_read_) exchange.request = request_;
    if (ending == Ending::answered) exchange.reply = answer_.reply;
    exchange.reply_cut = reply_cut_;
    if (answer_decided_) exchange.rule = answer_.rule;
    exchange.ending = ending;
    context_.record->write(exchange);
}

void Connection::finish(const std::string& outcome, Ending ending) {
    if (phase_ == Phase::closed || phase_ == Phase::lingering) return;
    log_and_record(outcome, ending);
    close();
}

void Connection::finish_with_reset(const std::string& outcome, Ending ending) {
    if (phase_ == Phase::closed || phase_ == Phase::lingering) return;
    log_and_record(outcome, ending);
    // A close that drops no unread bytes would be an orderly end, which the
    // client could not tell from an empty answer.
    asio::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    close();
}

void Connection::finish_and_linger(const std::string& outcome, Ending ending) {
    if (phase_ == Phase::closed || phase_ == Phase::lingering) return;
    log_and_record(outcome, ending);
    asio::error_code error;
    socket_.shutdown(asio::socket_base::shutdown_send, error);
    if (error) return close();
    enter(Phase::lingering);
    // Nothing of the exchange is needed while it lingers.
    std::string().swap(request_);
    answer_ = Answer();
    std::string().swap(log_head_);
    timer_.expires_after(lingering_limit);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& waited) {
        if (!waited) self->close();
    });
    discard_until_the_client_closes();
}

void Connection::discard_until_the_client_closes() {
    if (phase_ != Phase::lingering) return;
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
