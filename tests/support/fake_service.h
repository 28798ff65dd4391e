// An in-process stand-in for the OrvixService: it listens on a free loopback
// port, records the bytes each connection sent and answers as scripted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_sockets.h"

namespace orvix::testing {

// What the service does once it has read a request.
struct ScriptedReply {
    enum class Kind { Send, SendInTwoParts, Pieces, Echo, Close, Reset, ResetAtOnce };
    Kind kind = Kind::Send;
    std::string first;
    std::string second;
    std::chrono::milliseconds pause{0};
    std::vector<std::string> pieces;  // Pieces: each sent on its own
    bool reset_at_end = false;        // end with a reset instead of a close

    static ScriptedReply bytes(std::string reply);
    static ScriptedReply in_two_parts(std::string first, std::chrono::milliseconds pause,
                                      std::string second);
    // Sends each piece with its own send, then closes or resets.
    static ScriptedReply in_pieces(std::vector<std::string> pieces, bool reset_at_end);
    // Answers with the request's bytes after its first "|".
    static ScriptedReply echo();
    static ScriptedReply close_without_reply();
    // Resets the connection after reading the request.
    static ScriptedReply reset();
    // Resets the connection as soon as it is accepted, reading nothing.
    static ScriptedReply reset_at_once();
};

class FakeService {
public:
    // Listens on `port`, or on a free port when it is 0.
    explicit FakeService(ScriptedReply reply = ScriptedReply::bytes("OK"), std::uint16_t port = 0);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const { return port_; }

    // Applies to connections accepted from now on.
    void set_reply(ScriptedReply reply);

    // Reads each request until this many bytes arrived (or the peer closed, or
    // two seconds passed) before answering; by default one read suffices.
    void expect_request_bytes(std::size_t count);

    // The bytes received on each connection so far, in order of arrival. A
    // request is recorded before it is answered.
    std::vector<std::string> requests() const;
    std::string last_request() const;

private:
    void serve();
    void handle(NativeSocket connection);
    std::string read_request(NativeSocket connection, std::size_t wanted);

    SocketsStarted sockets_;
    NativeSocket listener_ = no_socket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    ScriptedReply reply_;
    std::size_t expected_bytes_ = 1;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace orvix::testing
