#include "orvix-service/matcher.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace orvix::tools {
namespace {

// Enough threads that one long match leaves others to answer, not more
// than the machine runs at once.
std::size_t matching_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

}  // namespace

Matcher::Matcher(const Responder& responder) : responder_(responder) {
    if (responder_.has_rules()) pool_.emplace(matching_threads());
}

Matcher::~Matcher() {
    abandon();
    if (pool_) pool_->join();
}

void Matcher::decide(std::string request, asio::any_io_executor loop, std::function<void(Answer)> done) {
    asio::post(*pool_, [this, request = std::move(request), loop = std::move(loop),
                       done = std::move(done)]() mutable {
        Answer answer = responder_.answer(request, &abandoned_);
        const bool abandoned = abandoned_.load(std::memory_order_relaxed);
        // `done` holds its connection, which is let go on the loop, never
        // here: an abandoned match hands it back unrun.
        asio::post(loop, [done = std::move(done), answer = std::move(answer), abandoned]() mutable {
            if (!abandoned) done(std::move(answer));
        });
    });
}

}  // namespace orvix::tools
