/*
 * Supplies IPv4 loopback stream sockets to the test fixtures. A port is had by binding to port 0
 * and then asking the system which number it gave, so parallel tests need not agree on numbers.
 * RefusingLoopbackPort joins both steps and keeps the socket open, bound but not listening, until
 * it is destroyed or release() passes it on.
 */
#include "support/test_sockets.h"

#include <stdexcept>
#include <string>

namespace orvix::testing {

#if defined(_WIN32)
SocketsStarted::SocketsStarted() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}
SocketsStarted::~SocketsStarted() { ::WSACleanup(); }

bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and the Windows one does not, so its presence alone
    // decides.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
SocketsStarted::SocketsStarted() = default;
SocketsStarted::~SocketsStarted() = default;

bool running_under_wine() { return false; }
#endif

NativeSocket bind_loopback(std::uint16_t port) {
    const NativeSocket bound = stream_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bound == no_socket) throw std::runtime_error("cannot create a socket");
    if (::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The caller never receives the handle when this throws, so it is closed here first.
        close_native(bound);
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    return bound;
}

std::uint16_t local_port(NativeSocket socket) {
    sockaddr_in address{};
    SocketLength length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot read a socket's port");
    }
    return ntohs(address.sin_port);
}

namespace {

NativeSocket bind_refusing_port() {
#if defined(_WIN32)
    return bind_loopback(0);
#else
    // The port stays 0 from the empty initialiser, so the system picks it. SO_REUSEADDR has to be
    // set before bind to count for this binding.
    const NativeSocket bound = stream_socket();
    if (bound == no_socket) throw std::runtime_error("cannot create a socket");
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(bound, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close_native(bound);
        throw std::runtime_error("cannot bind a loopback port");
    }
    return bound;
#endif
}

}  // namespace

// Members are initialised in the order the class declares them: Winsock is started before the
// socket is made, and the socket is bound before its port is read.
RefusingLoopbackPort::RefusingLoopbackPort()
    : socket_(bind_refusing_port()), port_(local_port(socket_)) {}

RefusingLoopbackPort::~RefusingLoopbackPort() {
    if (socket_ != no_socket) close_native(socket_);
}

NativeSocket RefusingLoopbackPort::release() {
    const NativeSocket released = socket_;
    // The destructor closes only what is still held here, so the socket is not closed twice.
    // port() goes on giving the same number.
    socket_ = no_socket;
    return released;
}

}  // namespace orvix::testing
