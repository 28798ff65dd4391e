// An in-process stand-in for the OrvixService: it listens on a free loopback
// port, records the bytes each connection sent and answers as scripted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_sockets.h"

namespace orvix::testing {

// What the service does with a connection: one description for every
// script. It reads the request (unless the ending is a reset at once), sends
// the pieces in order, then ends the connection.
struct ScriptedReply {
    struct Piece {
        std::string bytes;
        // Sent only once the peer has closed (at most 30 s): the peer's one
        // receive can then have taken only the pieces before it.
        bool after_peer_closes = false;
    };
    enum class Ending {
        Close,        // an orderly end of stream
        Reset,        // a reset after the pieces
        ResetAtOnce,  // a reset as soon as the connection is accepted, reading nothing
        AfterPeerCloses,  // an orderly end once the peer has closed (at most 30 s)
    };

    std::vector<Piece> pieces;
    bool echoes_request = false;  // one piece first: the request's bytes after its first "|"
    Ending ending = Ending::Close;

    static ScriptedReply bytes(std::string reply);
    // `first`, then `second` once the peer has closed.
    static ScriptedReply in_two_parts(std::string first, std::string second);
    // Sends each piece with its own send, then closes or resets.
    static ScriptedReply in_pieces(std::vector<std::string> pieces, bool reset_at_end);
    static ScriptedReply echo();
    static ScriptedReply close_without_reply();
    static ScriptedReply reset();
    static ScriptedReply reset_at_once();
    // Reads the request and sends nothing until the peer closes: a call
    // stays blocked in its receive for as long as the test wants.
    static ScriptedReply silent_until_peer_closes();
};

class FakeService {
public:
    // Listens on a free port.
    explicit FakeService(ScriptedReply reply = ScriptedReply::bytes("OK"));
    // Listens on a socket the caller has already bound, and takes it over.
    FakeService(ScriptedReply reply, NativeSocket bound);
    // Serves each connection on a thread of its own rather than one after
    // another, for tests whose calls may stall each other while connected.
    struct Concurrently {};
    FakeService(ScriptedReply reply, Concurrently);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const { return port_; }

    // Applies to connections accepted from now on.
    void set_reply(ScriptedReply reply);

    // Reads each request until this many bytes arrived (or the peer closed, or
    // two seconds passed) before answering; by default one read suffices.
    void expect_request_bytes(std::size_t count);

    // While held, each request is recorded and its answer waits until the
    // replies are released (or the service stops): a test can act while a
    // call is known to be blocked in its receive.
    void hold_replies();
    void release_replies();

    // The bytes received on each connection so far, in order of arrival. A
    // request is recorded before it is answered.
    std::vector<std::string> requests() const;
    std::string last_request() const;

    // Connections whose handling has ended, their socket closed.
    std::size_t connections_ended() const;

    // Wait until at least `count` requests were recorded, or `count`
    // connections ended; false when `limit` passed first.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_connections_ended(std::size_t count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void start_listening(NativeSocket bound);
    void serve();
    void handle(NativeSocket connection);
    void handle_and_count(NativeSocket connection);
    std::string read_request(NativeSocket connection, std::size_t wanted);

    SocketsStarted sockets_;
    NativeSocket listener_ = no_socket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // a request recorded, a connection ended
    ScriptedReply reply_;
    std::size_t expected_bytes_ = 1;
    std::vector<std::string> requests_;
    std::size_t connections_ended_ = 0;
    bool replies_held_ = false;
    bool concurrent_ = false;
    std::vector<std::thread> connection_threads_;  // touched by the accept loop only
    std::thread thread_;
};

}  // namespace orvix::testing
