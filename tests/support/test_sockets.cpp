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

std::uint16_t unused_loopback_port() {
    SocketsStarted started;
    const NativeSocket probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    SocketLength length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close_native(probe);
    return ntohs(address.sin_port);
}

}  // namespace orvix::testing
