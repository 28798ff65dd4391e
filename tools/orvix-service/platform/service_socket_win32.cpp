// orvix-service's sockets on Windows: a UDP socket on loopback, which wake()
// sends a datagram to, wakes the listener's WSAPoll as a self-pipe would.
#include "orvix-service/platform/service_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace orvix::tools {
namespace {

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// Winsock takes lengths as int, so a larger size is cut to INT_MAX and callers must expect a
// shorter transfer than they asked for.
int chunk_of(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    address.sin_port = ::htons(port);
    return address;
}

// Binds `socket` to 127.0.0.1:port and returns the port it got, or 0.
std::uint16_t bind_loopback(SOCKET socket, std::uint16_t port) {
    sockaddr_in address = loopback(port);
    int length = sizeof address;
    // getsockname overwrites the address with the one in force, so a request for port 0 comes back
    // as the port Windows picked. A bound socket never has port 0, which leaves 0 free to mean
    // failure.
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ::ntohs(address.sin_port);
}

}  // namespace

SocketsInUse::SocketsInUse() {
    WSADATA details;
    const int failure = ::WSAStartup(MAKEWORD(2, 2), &details);
    // WSAStartup returns its error directly, not through WSAGetLastError. After a throw here the
    // destructor doesn't run, so WSACleanup is paired only with a startup that worked.
    if (failure != 0)
        throw std::runtime_error("cannot start Windows Sockets: error " + std::to_string(failure));
}

SocketsInUse::~SocketsInUse() { ::WSACleanup(); }

Listener::Listener(std::uint16_t port)
    : listener_(::socket(AF_INET, SOCK_STREAM, 0)),
      wake_receiver_(::socket(AF_INET, SOCK_DGRAM, 0)),
      wake_sender_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    const SOCKET listener = native(listener_);
    const SOCKET receiver = native(wake_receiver_);
    const SOCKET sender = native(wake_sender_);
    // The error is read first because closesocket may overwrite it. The sockets are closed by hand
    // since ~Listener doesn't run when the constructor throws.
    const auto fail = [&] {
        const int failure = ::WSAGetLastError();
        for (const SOCKET opened : {listener, receiver, sender})
            if (opened != INVALID_SOCKET) ::closesocket(opened);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": Windows Sockets error " + std::to_string(failure));
    };
    if (listener == INVALID_SOCKET || receiver == INVALID_SOCKET || sender == INVALID_SOCKET)
        fail();
    // SO_EXCLUSIVEADDRUSE: no other program can bind the same port beside us.
    const BOOL on = TRUE;
    // Must come before the bind, which is when the port is claimed.
    if (::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        fail();
    port_ = bind_loopback(listener, port);
    if (port_ == 0 || ::listen(listener, SOMAXCONN) != 0) fail();
    const std::uint16_t wake_port = bind_loopback(receiver, 0);
    if (wake_port == 0) fail();
    // The sender is connected to the receiver, so wake() names no address.
    const sockaddr_in wake_address = loopback(wake_port);
    if (::connect(sender, reinterpret_cast<const sockaddr*>(&wake_address), sizeof wake_address) != 0)
        fail();
}

Listener::~Listener() {
    ::closesocket(native(listener_));
    ::closesocket(native(wake_receiver_));
    ::closesocket(native(wake_sender_));
}

// Waits until a client connects or wake() is called. False means a wake or a failed poll, with
// `connection` left as it was. The wake datagram is never read, so it stays pending and later
// calls return false too.
bool Listener::accept_next(SocketHandle& connection) {
    WSAPOLLFD waiting[2] = {{native(listener_), POLLRDNORM, 0},
                            {native(wake_receiver_), POLLRDNORM, 0}};
    while (true) {
        if (::WSAPoll(waiting, 2, -1) == SOCKET_ERROR) return false;
        // Looked at before the listener, so a wake wins over a client waiting at the same moment.
        if (waiting[1].revents != 0) return false;
        const SOCKET accepted = ::accept(native(listener_), nullptr, nullptr);
        if (accepted != INVALID_SOCKET) {
            connection = accepted;
            return true;
        }
    }
}

void Listener::wake() {
    const char byte = 0;
    ::send(native(wake_sender_), &byte, 1, 0);
}

// Blocks until something arrives; 0 means the peer closed its side, -1 a failure.
long receive_some(SocketHandle connection, char* buffer, std::size_t size) {
    const int received = ::recv(native(connection), buffer, chunk_of(size), 0);
    return received == SOCKET_ERROR ? -1 : received;
}

long receive_waiting(SocketHandle connection, char* buffer, std::size_t size) {
    // Winsock has no per-call "don't wait": ask how much is waiting first.
    u_long waiting = 0;
    // Asking for no more than FIONREAD reported keeps recv from blocking: with 300 bytes waiting
    // and room for 100, it asks for 100. Nothing waiting, a close and a failure all come back as
    // 0.
    if (::ioctlsocket(native(connection), FIONREAD, &waiting) != 0 || waiting == 0) return 0;
    const int received =
        ::recv(native(connection), buffer, chunk_of(waiting < size ? waiting : size), 0);
    return received > 0 ? received : 0;
}

// send may take only part of the data, so the loop moves on by what was taken. After false, some
// of the data may already have gone out; empty data is true without a call.
bool send_whole(SocketHandle connection, const char* data, std::size_t length) {
    while (length > 0) {
        const int sent = ::send(native(connection), data, chunk_of(length), 0);
        if (sent == SOCKET_ERROR || sent == 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

void close_connection(SocketHandle connection) { ::closesocket(native(connection)); }

}  // namespace orvix::tools
