// POSIX sockets behind the platform layer.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvix::platform {
namespace {

int to_fd(SocketHandle socket) { return static_cast<int>(socket); }

// A connect interrupted by a signal goes on in the background; wait until the
// socket is writable and read the connection's own outcome.
bool finish_interrupted_connect(int fd) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return false;
    int error = 0;
    socklen_t error_size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_size) != 0) return false;
    return error == 0;
}

// Where MSG_NOSIGNAL is missing the socket itself is told not to signal.
#if defined(MSG_NOSIGNAL)
constexpr int send_flags = MSG_NOSIGNAL;
void suppress_sigpipe(int) {}
#else
constexpr int send_flags = 0;
void suppress_sigpipe(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}
#endif

// 127.0.0.1, converted from its text form once per load rather than per
// call. The text is a constant, so the conversion cannot fail.
const in_addr& loopback_address() noexcept {
    static const in_addr address = [] {
        in_addr converted{};
        ::inet_pton(AF_INET, "127.0.0.1", &converted);
        return converted;
    }();
    return address;
}

}  // namespace

int start_sockets() noexcept { return 0; }

void stop_sockets() noexcept {}

SocketHandle open_stream_socket() noexcept {
    // Close-on-exec from the start: a child that another thread of the host
    // starts during the call must not inherit the connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return invalid_socket;
    suppress_sigpipe(fd);
    return static_cast<SocketHandle>(fd);
}

bool connect_loopback(SocketHandle socket, std::uint16_t port) {
    if (socket == invalid_socket) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = loopback_address();
    const int fd = to_fd(socket);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    return errno == EINTR && finish_interrupted_connect(fd);
}

bool send_all(SocketHandle socket, const char* data, std::size_t length) {
    const int fd = to_fd(socket);
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, send_flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::int32_t receive_once(SocketHandle socket, char* buffer, std::int32_t limit) {
    ssize_t received;
    do {
        received = ::recv(to_fd(socket), buffer, static_cast<std::size_t>(limit), 0);
    } while (received < 0 && errno == EINTR);
    return received < 0 ? -1 : static_cast<std::int32_t>(received);
}

void close_socket(SocketHandle& socket) noexcept {
    if (socket == invalid_socket) return;
    ::close(to_fd(socket));
    socket = invalid_socket;
}

}  // namespace orvix::platform
