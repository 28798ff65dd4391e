// A bare TCP client for talking to orvix-service without the library.
#pragma once

#include <optional>
#include <string>

namespace orvix::testing {

class RawClient {
public:
    explicit RawClient(int port);  // connects to 127.0.0.1:port or throws
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send_text(const std::string& bytes);
    // What one recv returns ("" when the peer closed).
    std::string receive_once();
    // Everything until the peer closes.
    std::string receive_all();
    // Everything until the peer closes; nothing when a reset ended it.
    std::optional<std::string> receive_all_unless_reset();
    // Receives give up after `seconds` without bytes.
    void give_up_receiving_after(int seconds);

private:
    int socket_ = -1;
};

// What a client sees of one exchange: the reply, or that it was reset.
inline constexpr const char* reset_seen = "<reset>";

// One whole exchange with the service on `port`: the reply until the
// service closes, or reset_seen (a reset, or a failure to connect or send).
std::string exchange_seen(int port, const std::string& request);

}  // namespace orvix::testing
