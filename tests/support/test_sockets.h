// The handful of socket calls the test fixtures use, on both platforms.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

namespace orvix::testing {

#if defined(_WIN32)
using NativeSocket = SOCKET;
inline constexpr NativeSocket no_socket = INVALID_SOCKET;
inline void close_native(NativeSocket s) { ::closesocket(s); }
inline int poll_native(pollfd* fds, unsigned long count, int timeout_ms) {
    return ::WSAPoll(fds, count, timeout_ms);
}
using SocketLength = int;
inline constexpr int send_flags = 0;
inline NativeSocket stream_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
inline NativeSocket accept_connection(NativeSocket listener) {
    return ::accept(listener, nullptr, nullptr);
}
#else
using NativeSocket = int;
inline constexpr NativeSocket no_socket = -1;
inline void close_native(NativeSocket s) { ::close(s); }
inline int poll_native(pollfd* fds, nfds_t count, int timeout_ms) {
    return ::poll(fds, count, timeout_ms);
}
using SocketLength = socklen_t;
// A fixture must survive a client that closed before the reply was out.
inline constexpr int send_flags = MSG_NOSIGNAL;
// The fixtures' own sockets are close-on-exec, so that a test can tell
// whether a child process inherited one of the library's.
inline NativeSocket stream_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline NativeSocket accept_connection(NativeSocket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

// Keeps Winsock started for as long as a fixture lives; nothing elsewhere.
class SocketsStarted {
public:
    SocketsStarted();
    ~SocketsStarted();
    SocketsStarted(const SocketsStarted&) = delete;
    SocketsStarted& operator=(const SocketsStarted&) = delete;
};

// A new stream socket bound to 127.0.0.1:port (0: the system picks one);
// throws when the system refuses.
NativeSocket bind_loopback(std::uint16_t port);

// The port a bound socket holds.
std::uint16_t local_port(NativeSocket socket);

// A loopback port held bound and never listened on while this lives:
// connections to it are refused, and no other socket can take it. On POSIX
// it is bound with SO_REUSEADDR, so that a program of the test's own that
// sets it too (orvix-service) may listen on the held port; a test that wants
// the port to listen on in-process takes the socket itself with release().
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

    std::uint16_t port() const { return port_; }

    // Hands the still-bound socket over to the caller, who closes it.
    NativeSocket release();

private:
    SocketsStarted started_;
    NativeSocket socket_;
    std::uint16_t port_;
};

// True when the Windows build runs under Wine, whose sockets at times report
// a peer's reset to a waiting recv as an orderly close (recv returns 0).
bool running_under_wine();

}  // namespace orvix::testing
