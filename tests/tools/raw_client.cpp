/*
 * Holds one blocking TCP connection to the loopback address, from the constructor's connect to the
 * destructor's close. The receive functions differ in how they report an ending: receive_once and
 * receive_all turn a failure into an empty string or a shorter result, while
 * receive_all_unless_reset tells a reset from an orderly close and throws on other errors.
 * exchange_seen runs a whole exchange on a client of its own and folds every exception into
 * reset_seen.
 */
#include "tools/raw_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/time.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace orvix::testing {

RawClient::RawClient(int port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A constructor that throws gets no destructor call, so the socket is closed here before the
    // throw.
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

RawClient::~RawClient() { ::close(socket_); }

void RawClient::send_text(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One send may take only part of the bytes, so the loop continues from the count so far.
        // Without MSG_NOSIGNAL, a connection closed by the peer could end the test process with
        // SIGPIPE.
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

std::string RawClient::receive_once() {
    char chunk[65536];
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
}

std::string RawClient::receive_all() {
    std::string all;
    for (std::string part = receive_once(); !part.empty(); part = receive_once()) all += part;
    return all;
}

}  // namespace orvix::testing

namespace orvix::testing {

std::optional<std::string> RawClient::receive_all_unless_reset() {
    std::string all;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n > 0) {
            all.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return all;
        } else if (errno != EINTR) {
            if (errno == ECONNRESET) return std::nullopt;
            throw std::runtime_error("receive failed");
        }
    }
}

// The limit applies to each recv, not to the whole reply. When it expires, receive_once returns ""
// and receive_all_unless_reset throws.
void RawClient::give_up_receiving_after(int seconds) {
    const timeval limit{seconds, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::string exchange_seen(int port, const std::string& request) {
    try {
        RawClient client(port);
        client.give_up_receiving_after(30);
        client.send_text(request);
        const std::optional<std::string> reply = client.receive_all_unless_reset();
        return reply ? *reply : reset_seen;
    } catch (const std::exception&) {
        return reset_seen;
    }
}

}  // namespace orvix::testing
