#include "orvix-service/connection.h"

#include <algorithm>
#include <utility>

#include "orvix-service/connection_manager.h"
#include "orvix-service/log_text.h"
#include "orvix-service/matcher.h"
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

bool Connection::close_unless_a_request_arrived(const std::string& why, Ending ending) {
    if (phase_ != Phase::waiting_for_request || read_request_now()) return false;
    close_unanswered(why, ending);
    return true;
}

void Connection::close_unanswered(const std::string& why, Ending ending) {
    if (phase_ == Phase::hanging) return stop_hanging("until the stop");
    end(why, ending, Close::with_reset);
}

void Connection::close_to_make_room() {
    ServiceLog::instance().line("answered and lingering: closed to admit a waiting connection");
    close();
}

// --- Reading the request -------------------------------------------------

void Connection::start() {
    // The request has mostly arrived by the time its connection is
    // accepted; then it is read at once, without a round through the event
    // loop.
    if (!read_request_now()) wait_for_request();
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
    if (waited) return end("connection failed before a request", Ending::no_request, Close::at_once);
    if (!read_request_now()) wait_for_request();
}

bool Connection::read_request_now() {
    asio::error_code error;
    const std::size_t received = receive_now(socket_, buffer_, request_limit + 1, error);
    if (error == asio::error::would_block) return false;
    enter(Phase::answering);
    if (error) {
        end(error == asio::error::eof ? "connection closed without a request"
                                      : "connection failed before a request",
            Ending::no_request, Close::at_once);
        return true;
    }
    request_.assign(buffer_, received);
    request_read_ = true;
    log_head_ = described_in_log(request_, options_.log_whole_texts) + " -> ";
    if (received > request_limit) {
        end("request over " + bytes_of(request_limit) + ": cut off, reset", Ending::cut_off,
            Close::with_reset);
    } else {
        decide();
    }
    return true;
}

// --- Deciding ---------------------------------------------------------------

void Connection::decide() {
    // Without rules the answer is the options', at once; rules are matched
    // off the event loop, however long they take.
    if (!context_.responder.has_rules()) return decided(context_.responder.answer(request_));
    context_.matcher.decide(request_, socket_.get_executor(),
                            [self = shared_from_this()](Answer answer) {
                                if (self->phase_ == Phase::answering) self->decided(std::move(answer));
                            });
}

void Connection::decided(Answer answer) {
    answer_ = std::move(answer);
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
        return end("closed without reply", Ending::closed, Close::lingering);
    case Answer::Action::reset:
        return end(answer_.nearest.empty() ? "reset without reply"
                                           : "matched no rule (strict): reset",
                   Ending::reset, Close::with_reset);
    case Answer::Action::hang:
        return hang();
    case Answer::Action::forward:
        return forward();
    }
}

// --- A reply, in its parts -------------------------------------------------------

void Connection::start_reply() {
    // The record's line goes out before the reply's first part: OrvixLib's
    // call returns with what its one receive brings, the first part of a
    // split reply, and a test that reads the record then must find the
    // exchange there, answered whatever ends the connection after.
    // A reply cut by a reset is recorded as the reset it ends in, with
    // what was sent before it.
    record(answer_.reset_after ? Ending::reset : Ending::answered);
    send_part(0);
}

// Where part `part` ends: the whole reply, or its cut, or its split (at
// split_at, else in `pieces` even parts).
std::size_t Connection::part_end(std::size_t part) const {
    const std::size_t size = answer_.reply.size();
    if (answer_.reset_after) return std::min(*answer_.reset_after, size);
    if (!answer_.split_pause) return size;
    if (answer_.split_at) return part == 0 ? std::min(*answer_.split_at, size) : size;
    return part + 1 >= answer_.pieces ? size : size * (part + 1) / answer_.pieces;
}

void Connection::send_part(std::size_t part) {
    const std::size_t from = part == 0 ? 0 : part_end(part - 1);
    const std::size_t to = part_end(part);
    // A reply mostly fits the socket's buffer: written at once, it needs no
    // round through the event loop; what does not fit is sent as it drains.
    const std::string& reply = answer_.reply;
    asio::error_code error;
    const std::size_t written = send_now(socket_, reply.data() + from, to - from, error);
    if (error == asio::error::would_block) error.clear();
    if (error || from + written == to) return sent_part(part, error);
    asio::async_write(socket_, asio::buffer(reply.data() + from + written, to - from - written),
                      [self = shared_from_this(), part](const asio::error_code& failed, std::size_t) {
                          self->sent_part(part, failed);
                      });
}

void Connection::sent_part(std::size_t part, const asio::error_code& error) {
    if (phase_ != Phase::answering) return;
    const std::string described = described_in_log(answer_.reply, options_.log_whole_texts);
    if (error) return end(described + " (send failed)", Ending::failed, Close::at_once);
    const bool last = part_end(part) == answer_.reply.size() ||
                      (answer_.reset_after && part_end(part) == *answer_.reset_after);
    if (last) return end_of_reply(described);
    timer_.expires_after(*answer_.split_pause);
    timer_.async_wait([self = shared_from_this(), part](const asio::error_code& waited) {
        if (!waited) self->send_part(part + 1);  // else closed meanwhile
    });
}

void Connection::end_of_reply(const std::string& described) {
    if (answer_.reset_after) {
        return end(described + " (reset after " + bytes_of(part_end(0)) + ")", Ending::reset,
                   Close::with_reset);
    }
    // A request that one send of OrvixLib's holds has arrived whole; a
    // larger one may still be arriving in pieces.
    end(described, Ending::answered,
        request_.size() <= pieces_possible_above ? Close::at_once : Close::lingering);
}

// --- A hang -------------------------------------------------------------------------

void Connection::hang() {
    enter(Phase::hanging);
    ServiceLog::instance().line(log_head_ + "hanging: nothing sent until the client closes or the stop");
    drop_until_the_client_closes([](Connection& self) { self.stop_hanging("until the client closed"); });
}

void Connection::stop_hanging(const std::string& until) {
    if (phase_ != Phase::hanging) return;
    end("hung " + until, Ending::hung, Close::at_once);
}

// --- The real service's answer, relayed ------------------------------------------------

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
    // A client that has its answer closes (OrvixLib does after its one
    // receive): then the exchange ends there, whatever the real service
    // still waits for.
    if (first) {
        drop_until_the_client_closes(
            [](Connection& self) { self.end_relay_by_the_client("the client closed"); });
    }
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

// The client took what it took: the real service is let go.
void Connection::end_relay_by_the_client(const char* how) {
    if (upstream_) upstream_->cancel();
    upstream_.reset();
    end(described_in_log(answer_.reply, options_.log_whole_texts) + " (relayed; " + how + ")",
        Ending::answered, Close::at_once);
}

void Connection::upstream_ended(Upstream::Outcome outcome, const std::string& why) {
    upstream_.reset();
    if (phase_ != Phase::answering) return;
    const std::string where = "127.0.0.1:" + std::to_string(*options_.forward_port);
    const bool nothing_came = answer_.reply.empty() && !reply_cut_;
    if (outcome == Upstream::Outcome::unreachable) {
        return end("could not reach the real service on " + where + " (" + why + "): reset",
                   Ending::unreachable, Close::with_reset);
    }
    if (nothing_came && outcome == Upstream::Outcome::reset) {
        return end("the real service on " + where + " did not answer (" + why + "): reset",
                   Ending::reset, Close::with_reset);
    }
    if (nothing_came) {
        return end("the real service on " + where + " closed without a reply", Ending::closed,
                   Close::lingering);
    }
    upstream_end_ = outcome;
    if (relay_queue_.empty()) end_relay();
}

// The real service has ended and all it sent has gone to the client.
void Connection::end_relay() {
    const std::string reply = described_in_log(answer_.reply, options_.log_whole_texts);
    if (upstream_end_ == Upstream::Outcome::reset) {
        return end(reply + " (then the real service reset)", Ending::answered, Close::with_reset);
    }
    end(reply, Ending::answered,
        request_.size() <= pieces_possible_above ? Close::at_once : Close::lingering);
}

// --- The end --------------------------------------------------------------------------------

void Connection::end(const std::string& outcome, Ending ending, Close how) {
    if (phase_ == Phase::closed || phase_ == Phase::lingering) return;
    ServiceLog::instance().line(log_head_ + outcome);
    record(ending);
    asio::error_code error;
    switch (how) {
    case Close::at_once:
        return close();
    case Close::with_reset:
        // A close that drops no unread bytes would be an orderly end, which
        // the client could not tell from an empty answer.
        socket_.set_option(asio::socket_base::linger(true, 0), error);
        return close();
    case Close::lingering:
        socket_.shutdown(asio::socket_base::shutdown_send, error);
        if (error) return close();
        break;
    }
    enter(Phase::lingering);
    // Nothing of the exchange is needed while it lingers.
    std::string().swap(request_);
    answer_ = Answer();
    std::string().swap(log_head_);
    timer_.expires_after(lingering_limit);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& waited) {
        if (!waited) self->close();
    });
    drop_until_the_client_closes([](Connection& self) { self.close(); });
}

// What the client still sends while the phase lasts is read and dropped;
// its close, or a failure, runs `closed`.
void Connection::drop_until_the_client_closes(void (*closed)(Connection&)) {
    const Phase phase = phase_;
    for (;;) {
        asio::error_code error;
        receive_now(socket_, buffer_, request_limit + 1, error);
        if (error == asio::error::would_block) break;
        if (error) return closed(*this);
    }
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this(), phase, closed](const asio::error_code& waited) {
                           if (self->phase_ != phase) return;
                           if (waited) return closed(*self);
                           self->drop_until_the_client_closes(closed);
                       });
}

void Connection::record(Ending ending) {
    if (!context_.recorded || recorded_) return;
    recorded_ = true;
    Exchange exchange;
    exchange.began = accepted_on_;
    exchange.took = std::chrono::steady_clock::now() - accepted_at_;
    if (request_read_) exchange.request = request_;
    if (ending == Ending::answered) exchange.reply = answer_.reply;
    if (ending == Ending::reset && answer_.reset_after) exchange.reply = answer_.reply.substr(0, part_end(0));
    exchange.reply_cut = reply_cut_;
    if (answer_decided_) {
        exchange.rule = answer_.rule;
        exchange.nearest = answer_.nearest;
    }
    exchange.ending = ending;
    context_.recorded(exchange);
}

}  // namespace orvix::tools
