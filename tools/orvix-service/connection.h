// One connection of orvix-service: it reads one request (what has arrived
// when it first reads, never waiting for the end of the stream), answers
// it and closes. Where the client may still be sending (a request larger
// than OrvixLib sends, a close without reply), it closes as servers do: it
// stops sending, reads and discards what the client still sends until the
// client closes or a short bound passes, and only then closes, so that
// bytes it never read cannot turn its close into a reset that destroys the
// reply before the client reads it. A connection closed without its
// request answered (idle, evicted at the cap, at a stop) or cut off is
// reset, so that its client sees a failure rather than an empty answer. It
// ends through its manager, which owns it.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "orvix-service/answer.h"
#include "orvix-service/record.h"
#include "orvix-service/service_options.h"
#include "orvix-service/upstream.h"
#include "orvixlib.h"

namespace orvix::tools {

class ConnectionManager;
class Responder;

class Matcher;

// What every connection shares with the server.
struct ServiceContext {
    const ServiceOptions& options;
    char* read_buffer;  // request_limit + 1 bytes, used between handlers only
    const Responder& responder;
    Matcher& matcher;  // for answers by rules, off the event loop
    std::function<void(const Exchange&)> recorded;  // each exchange as it is recorded
};

// The longest request; one longer is cut off and its connection reset.
// Requests are read into a buffer one byte longer, which tells an over-long
// request from one that fills the limit exactly.
inline constexpr std::size_t request_limit = 64 * 1024;

// The longest request a client sends in one piece: OrvixLib's longest text.
// Loopback was seen to deliver larger sends in pieces (from 32 KiB), so
// after a larger request the close lingers.
inline constexpr std::size_t pieces_possible_above = ORVIX_REQUEST_TEXT_LIMIT;

// How long a lingering close waits for its client to close.
inline constexpr std::chrono::milliseconds lingering_limit{2000};

// The stages of a connection, in order: it reads the request, decides the
// answer (by the rules off the event loop), waits out the answer's delay,
// carries the answer out (a reply in its parts, a close, a reset, a hang,
// or the real service's answer relayed), and ends in one place, which logs
// and records it and closes the socket as the ending needs.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Phase {
        waiting_for_request,  // accepted, nothing read yet
        answering,            // the request read, its answer under way
        hanging,              // the request read, and by a rule nothing to send
        lingering,            // answered, waiting for the client to close
        closed,
    };

    Connection(ConnectionManager& manager, ServiceContext& context, asio::ip::tcp::socket socket);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();

    Phase phase() const { return phase_; }
    std::chrono::steady_clock::time_point accepted_at() const { return accepted_at_; }

    // Resets it, logging `why`, unless its request has arrived meanwhile (a
    // stalled service may not have looked yet), which it then answers. True
    // when it was reset.
    bool close_unless_a_request_arrived(const std::string& why, Ending ending);

    // Resets it at once, logging `why`, with nothing sent.
    void close_unanswered(const std::string& why, Ending ending);

    // Ends a hanging connection, `until` saying what ended it.
    void stop_hanging(const std::string& until);

    // Closes a lingering connection, which has been answered, to admit a
    // waiting one.
    void close_to_make_room();

    // Closes the socket at once and tells the manager, once, from the event
    // loop. Pending handlers then end without effect.
    void close();

private:
    friend class ConnectionManager;

    // How the socket goes at the end.
    enum class Close {
        at_once,     // the exchange is whole on both sides
        with_reset,  // the client must see a failure, not an empty answer
        lingering,   // the client may still be sending: drain, then close
    };

    void enter(Phase phase);

    // Reading the request.
    void wait_for_request();
    void on_readable(const asio::error_code& waited);
    // Reads what has arrived; false when nothing has (and nothing was done).
    bool read_request_now();

    // Deciding, and waiting out the delay.
    void decide();
    void decided(Answer answer);
    void carry_out();

    // A reply, in its parts.
    void start_reply();
    void send_part(std::size_t part);
    void sent_part(std::size_t part, const asio::error_code& error);
    std::size_t part_end(std::size_t part) const;
    void end_of_reply(const std::string& described);

    // A hang: nothing sent until the client closes.
    void hang();

    // The real service's answer, relayed (--forward).
    void forward();
    void relay(const char* data, std::size_t length);
    void relay_next();
    void upstream_ended(Upstream::Outcome outcome, const std::string& why);
    void end_relay();
    void end_relay_by_the_client(const char* how);

    // The end.
    void end(const std::string& outcome, Ending ending, Close how);
    void drop_until_the_client_closes(void (*closed)(Connection&));
    // Writes the record's one line for this connection, unless written.
    void record(Ending ending);

    ConnectionManager& manager_;
    ServiceContext& context_;
    const ServiceOptions& options_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;  // the delay, the pause between parts, the lingering bound
    const std::chrono::steady_clock::time_point accepted_at_;
    const std::chrono::system_clock::time_point accepted_on_;  // for the record
    char* const buffer_;
    std::string request_;
    Answer answer_;  // what was decided for the request; answer_.reply is sent
    bool request_read_ = false;
    bool answer_decided_ = false;
    bool recorded_ = false;
    std::shared_ptr<Upstream> upstream_;
    // The real service's answer on its way to the client (--forward): the
    // front piece is being written while the queue holds any.
    std::list<std::string> relay_queue_;
    // How the real service ended, once it has, after some of its answer.
    std::optional<Upstream::Outcome> upstream_end_;
    bool reply_cut_ = false;  // more came than the record keeps
    std::string log_head_;
    Phase phase_ = Phase::waiting_for_request;
    // The manager's: where it keeps this connection.
    std::list<std::shared_ptr<Connection>>* list_ = nullptr;
    std::list<std::shared_ptr<Connection>>::iterator place_;
};

}  // namespace orvix::tools
