#include "support/test_sockets.h"

namespace orvix::testing {

#if defined(_WIN32)
SocketsStarted::SocketsStarted() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}
SocketsStarted::~SocketsStarted() { ::WSACleanup(); }

bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
SocketsStarted::SocketsStarted() = default;
SocketsStarted::~SocketsStarted() = default;

bool running_under_wine() { return false; }
#endif

namespace {

// Binds a new socket to 127.0.0.1 on a port the system picks; returns it.
NativeSocket bind_any_loopback_port(std::uint16_t& port) {
    const NativeSocket bound = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address);
    SocketLength length = sizeof address;
    ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return bound;
}

}  // namespace

std::uint16_t unused_loopback_port() {
    SocketsStarted started;
    std::uint16_t port = 0;
    close_native(bind_any_loopback_port(port));
    return port;
}

RefusingLoopbackPort::RefusingLoopbackPort() : socket_(no_socket), port_(0) {
    socket_ = bind_any_loopback_port(port_);
}

RefusingLoopbackPort::~RefusingLoopbackPort() { close_native(socket_); }

}  // namespace orvix::testing
