#include "orvix-service/connection_manager.h"

#include <iterator>
#include <utility>

#include "orvix-service/connection.h"

namespace orvix::tools {

ConnectionManager::ConnectionManager(std::function<void()> place_freed)
    : place_freed_(std::move(place_freed)) {}

ConnectionManager::List& ConnectionManager::list_of(const Connection& connection) {
    switch (connection.phase()) {
    case Connection::Phase::waiting_for_request:
        return silent_;
    case Connection::Phase::answering:
        return answering_;
    case Connection::Phase::hanging:
        return hanging_;
    case Connection::Phase::lingering:
        return lingering_;
    case Connection::Phase::closed:
        break;
    }
    return closed_;
}

void ConnectionManager::add(const std::shared_ptr<Connection>& connection) {
    List& list = list_of(*connection);
    connection->place_ = list.insert(list.end(), connection);
    connection->list_ = &list;
    ++count_;
}

void ConnectionManager::phase_changed(Connection& connection) {
    List& to = list_of(connection);
    // Staying put matters here: a splice within the same list would send the connection to the
    // back and lose its place in the order that `make_room` and `close_silent_since` rely on.
    if (connection.list_ == &to) return;
    // A splice keeps every iterator valid, those of a loop over a list included.
    to.splice(to.end(), *connection.list_, connection.place_);
    connection.list_ = &to;
}

void ConnectionManager::ended(const std::shared_ptr<Connection>& connection) {
    // A null list marks a connection that has already ended, so a second call neither lowers the
    // count nor reports a place twice. `connection` must not refer to the list's own element,
    // which the erase destroys while later lines still use the pointer.
    if (connection->list_ == nullptr) return;
    connection->list_->erase(connection->place_);
    connection->list_ = nullptr;
    --count_;
    // Runs last, so that a callback asking for `size()` already sees the lower count.
    place_freed_();
}

bool ConnectionManager::make_room(Clock::time_point now, std::optional<Clock::time_point>& retry_at) {
    retry_at.reset();
    if (!lingering_.empty()) {
        lingering_.front()->close_to_make_room();
        return true;
    }
    while (!silent_.empty()) {
        // A copy of the pointer, so the connection outlives the call below even if its list lets
        // go of it.
        const std::shared_ptr<Connection> silent = silent_.front();
        const Clock::time_point enough = silent->accepted_at() + eviction_minimum_silence;
        // The front was accepted first, so if it is too young the rest are too. Accepted at 1000
        // ms and asked at 1060 ms, it yields false with `retry_at` at 1100 ms.
        if (enough > now) {
            retry_at = enough;
            return false;
        }
        // One whose request arrived meanwhile is answered, and leaves the
        // list; the next is looked at.
        if (silent->close_unless_a_request_arrived(
                "nothing sent yet: reset to admit a waiting connection",
                Ending::evicted)) {
            return true;
        }
    }
    return false;
}

void ConnectionManager::close_silent_since(Clock::time_point limit, const std::string& why) {
    for (auto next = silent_.begin(); next != silent_.end();) {
        // The step to the next node comes before the close, because a close that changes the phase
        // splices this node into another list, and stepping from it would then walk that list.
        const auto here = next++;
        if ((*here)->accepted_at() > limit) return;  // the rest came later
        (*here)->close_unless_a_request_arrived(why, Ending::idle);
    }
}

void ConnectionManager::close_silent_and_hanging(const std::string& why) {
    for (auto next = silent_.begin(); next != silent_.end();) {
        const auto here = next++;
        (*here)->close_unanswered(why, Ending::stopped);
    }
    for (auto next = hanging_.begin(); next != hanging_.end();) {
        const auto here = next++;
        (*here)->stop_hanging("until the stop");
    }
}

void ConnectionManager::close_all() {
    close_silent_and_hanging("closed by the stop, nothing sent: reset");
    // An answer cut short must not look whole to its client.
    for (auto next = answering_.begin(); next != answering_.end();) {
        const auto here = next++;
        (*here)->close_unanswered("closed by the stop before its answer was sent: reset",
                                  Ending::stopped);
    }
    for (auto next = lingering_.begin(); next != lingering_.end();) {
        const auto here = next++;
        (*here)->close();
    }
}

}  // namespace orvix::tools
