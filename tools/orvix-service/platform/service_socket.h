// The sockets orvix-service needs, on POSIX and on Windows: a loopback
// listener that a stop request can wake, and the reads and writes of one
// connection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvix::tools {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // a Winsock SOCKET
#else
using SocketHandle = int;  // a descriptor
#endif

// Starts the platform's sockets for as long as it lives (Winsock's count on
// Windows; nothing on POSIX). Throws std::runtime_error when it can't.
class SocketsInUse {
public:
    SocketsInUse();
    ~SocketsInUse();
    SocketsInUse(const SocketsInUse&) = delete;
    SocketsInUse& operator=(const SocketsInUse&) = delete;
};

// A listener on 127.0.0.1 with a way to wake the thread that waits on it.
class Listener {
public:
    // Port 0 takes any free port. Throws std::runtime_error when it can't.
    explicit Listener(std::uint16_t port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }

    // Waits for the next connection; false once wake() was called (or the
    // wait failed), so the caller stops accepting.
    bool accept_next(SocketHandle& connection);

    // Makes accept_next() return false; async-signal-safe on POSIX.
    void wake();

private:
    SocketHandle listener_;
    SocketHandle wake_receiver_;  // a pipe's read end on POSIX, a UDP socket on Windows
    SocketHandle wake_sender_;
    std::uint16_t port_ = 0;
};

// Reads whatever one receive brings, waiting for it; -1 when it failed.
long receive_some(SocketHandle connection, char* buffer, std::size_t size);

// Reads only what has already arrived, without waiting; 0 when nothing has,
// the peer closed, or it failed.
long receive_waiting(SocketHandle connection, char* buffer, std::size_t size);

// Sends all of it; false when the connection failed.
bool send_whole(SocketHandle connection, const char* data, std::size_t length);

void close_connection(SocketHandle connection);

}  // namespace orvix::tools
