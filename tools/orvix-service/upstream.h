// The recording proxy's one exchange with the real service (--forward
// PORT): connect to 127.0.0.1:PORT, send the request, and pass each piece
// of the answer on as it arrives, until the real service closes or the
// proxy gives up (its client has closed, or a stop).
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvix::tools {

// How long the real service has before the first byte of its answer.
inline constexpr std::chrono::seconds upstream_time_limit{30};

class Upstream : public std::enable_shared_from_this<Upstream> {
public:
    enum class Outcome {
        closed,       // it closed in order (after its answer, or with none)
        reset,        // it reset the connection, or sent nothing in time
        unreachable,  // the proxy could not reach it (refused, no descriptor left)
    };
    using Bytes = std::function<void(const char* data, std::size_t length)>;
    using End = std::function<void(Outcome, const std::string& why)>;

    Upstream(const asio::any_io_executor& executor, std::uint16_t port);

    // Sends `request`; `bytes` runs for each piece of the answer, then `end`
    // once, all from the event loop.
    void exchange(std::string request, Bytes bytes, End end);
    // Gives up: neither runs again.
    void cancel();

private:
    void read_more();
    void finish(Outcome outcome, const std::string& why);

    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    std::uint16_t port_;
    std::string request_;
    char chunk_[16384];
    Bytes bytes_;
    End end_;
};

}  // namespace orvix::tools
