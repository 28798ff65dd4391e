// The recording proxy's one exchange with the real service (--forward
// PORT): connect to 127.0.0.1:PORT, send the request, read the answer until
// the real service closes, as OrvixLib's service does after answering.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvix::tools {

// The most of an answer the proxy keeps; the rest is not read.
inline constexpr std::size_t upstream_reply_limit = 1024 * 1024;

// How long the real service has for its whole answer.
inline constexpr std::chrono::seconds upstream_time_limit{30};

class Upstream : public std::enable_shared_from_this<Upstream> {
public:
    enum class Outcome {
        answered,  // it closed in order after its answer
        reset,     // it refused or reset the connection, or took too long
    };
    using Done = std::function<void(Outcome, std::string reply)>;

    Upstream(const asio::any_io_executor& executor, std::uint16_t port);

    // Sends `request`; `done` runs once, from the event loop.
    void exchange(std::string request, Done done);
    // Gives up: `done` is not called.
    void cancel();

private:
    void read_more();
    void finish(Outcome outcome);

    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    std::uint16_t port_;
    std::string request_;
    std::string reply_;
    char chunk_[16384];
    Done done_;
};

}  // namespace orvix::tools
