// The open connections of orvix-service, as a connection manager owns them:
// the set, the end of each, the choice of the one that makes room at the
// cap, and the closes of the idle time-out and of a stop. Each connection
// sits in the list of its phase, in the order it entered it, so that the
// longest-silent or longest-lingering one is the front of its list at any
// cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace orvix::tools {

class Connection;

// A connection is not closed to make room before it has been silent this
// long: a client spends a moment between its connect and its send (a log
// line, a busy processor), and one closed in that moment loses its
// request. Waiting connections are accepted oldest first, so a crowd of
// silent clients that reconnect makes a normal client wait about
// (crowd - cap) / cap times this: 100 ms keeps a normal client's wait
// within about a second for a crowd of ten times the cap.
inline constexpr std::chrono::milliseconds eviction_minimum_silence{100};

class ConnectionManager {
public:
    using Clock = std::chrono::steady_clock;

    // `place_freed` runs, from the event loop, after a connection has ended.
    explicit ConnectionManager(std::function<void()> place_freed);
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void add(const std::shared_ptr<Connection>& connection);
    // Moves `connection` to the back of the list of its phase now.
    void phase_changed(Connection& connection);
    // Lets go of it; called from the event loop once it has closed.
    void ended(const std::shared_ptr<Connection>& connection);

    // Connections held, the closed ones whose end is on its way included.
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Makes room for a waiting connection: closes the one that has lingered
    // longest (it has been answered), else the one silent longest, if it has
    // been silent for eviction_minimum_silence. True when one was closed;
    // otherwise `retry_at` is when the longest-silent one will qualify, and
    // empty when none is silent.
    bool make_room(Clock::time_point now, std::optional<Clock::time_point>& retry_at);

    // Closes, unanswered, every connection that has sent nothing since
    // before `limit`.
    void close_silent_since(Clock::time_point limit, const std::string& why);
    // Resets every connection that has sent nothing, and ends those that
    // hang on a rule's cue: the stop they wait for has come.
    void close_silent_and_hanging(const std::string& why);
    // Closes every connection: those not yet answered with a reset, the
    // lingering ones as they are.
    void close_all();

private:
    using List = std::list<std::shared_ptr<Connection>>;
    List& list_of(const Connection& connection);

    std::function<void()> place_freed_;
    List silent_;     // waiting for a request, by acceptance
    List answering_;  // a request read, its answer under way
    List hanging_;    // a request read, and by a rule nothing to send
    List lingering_;  // answered, waiting for the client to close
    List closed_;     // closed, the end on its way through the event loop
    std::size_t count_ = 0;
};

}  // namespace orvix::tools
