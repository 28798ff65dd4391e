// orvix-service's sockets on POSIX: a self-pipe wakes the listener's poll.
#include "orvix-service/platform/service_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace orvix::tools {
namespace {

// Repeats a receive that a signal interrupted, so callers see only data, a close (0) or a real
// failure (-1).
ssize_t receive(SocketHandle connection, char* buffer, std::size_t size, int flags) {
    ssize_t received;
    do {
        received = ::recv(connection, buffer, size, flags);
    } while (received < 0 && errno == EINTR);
    return received;
}

}  // namespace

SocketsInUse::SocketsInUse() = default;
SocketsInUse::~SocketsInUse() = default;

Listener::Listener(std::uint16_t port) : listener_(-1), wake_receiver_(-1), wake_sender_(-1) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    int wake_pipe[2] = {-1, -1};
    // The steps run in order and stop at the first failure. The pipe comes last, so a failure
    // leaves at most the listener to close. `getsockname` overwrites `address` with the bound one,
    // which is how port 0 turns into the real port.
    if (listener_ < 0 ||
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_pipe, O_CLOEXEC) != 0) {
        // Saved before the close, which may change `errno`. The destructor does not run when a
        // constructor throws, so the listener is closed here.
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 reason);
    }
    wake_receiver_ = wake_pipe[0];
    wake_sender_ = wake_pipe[1];
    port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
    ::close(listener_);
    ::close(wake_receiver_);
    ::close(wake_sender_);
}

// Sleeps without a time limit on both the listener and the pipe's read end, so either a client or
// `wake` ends the wait.
bool Listener::accept_next(SocketHandle& connection) {
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_receiver_, POLLIN, 0}};
    while (true) {
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Looked at before the listener, so a stop wins over connections still queued.
        if (waiting[1].revents != 0) {
            // Taking the byte also orders wake()'s write before what follows.
            char byte;
            [[maybe_unused]] const ssize_t taken = ::read(wake_receiver_, &byte, 1);
            return false;
        }
        connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) return true;
    }
}

// The byte's value is never looked at. It stays in the pipe until read, so a wake that comes
// before `accept_next` starts waiting is not lost. Each such return takes one byte.
void Listener::wake() {
    const char byte = 0;
    // A full pipe already means "stop".
    [[maybe_unused]] const ssize_t written = ::write(wake_sender_, &byte, 1);
}

long receive_some(SocketHandle connection, char* buffer, std::size_t size) {
    return static_cast<long>(receive(connection, buffer, size, 0));
}

// `MSG_DONTWAIT` makes this one call non-blocking and leaves the socket's mode as it is. An empty
// socket then reports an error, which becomes 0 here just as a close does, so the caller cannot
// tell them apart.
long receive_waiting(SocketHandle connection, char* buffer, std::size_t size) {
    const ssize_t received = receive(connection, buffer, size, MSG_DONTWAIT);
    return received > 0 ? static_cast<long>(received) : 0;
}

bool send_whole(SocketHandle connection, const char* data, std::size_t length) {
    while (length > 0) {
        // `MSG_NOSIGNAL` turns a send to a closed peer into an error return instead of a SIGPIPE.
        // One send may take only part of the data, so the loop advances by what went out. A zero
        // length returns true without a send.
        const ssize_t sent = ::send(connection, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

void close_connection(SocketHandle connection) { ::close(connection); }

}  // namespace orvix::tools
