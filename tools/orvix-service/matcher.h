// Matches requests against the rules on threads of its own, so that no
// script, however large, holds the event loop: while a long match runs,
// other clients are accepted and answered, and a stop is heard. Matches run
// side by side on a few threads; a stop abandons those under way.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "orvix-service/answer.h"
#include "orvix-service/responder.h"

namespace orvix::tools {

class Matcher {
public:
    explicit Matcher(const Responder& responder);
    // Abandons the matches under way and waits for its threads.
    ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // Decides the answer to `request` off the event loop, then runs `done`
    // with it on `loop`. An abandoned match never runs `done`,
    // which is let go on `loop` all the same.
    void decide(std::string request, asio::any_io_executor loop, std::function<void(Answer)> done);

    // From the stop on, matches under way end early, unanswered.
    void abandon() { abandoned_.store(true, std::memory_order_relaxed); }

private:
    const Responder& responder_;
    std::atomic<bool> abandoned_{false};
    // Only with rules: the plain service answers on the loop.
    std::optional<asio::thread_pool> pool_;
};

}  // namespace orvix::tools
