// Windows Sockets 2 behind the platform layer.
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace orvix::platform {
namespace {

SOCKET to_native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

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

int start_sockets() noexcept {
    WSADATA details;
    return ::WSAStartup(MAKEWORD(2, 0), &details);
}

void stop_sockets() noexcept { ::WSACleanup(); }

SocketHandle open_stream_socket() noexcept {
    // Not inheritable from the start: a child that another thread of the
    // host creates with inherited handles during the call must not hold the
    // connection. Windows before 7 SP1 lacks the flag, and then the handle
    // is made uninheritable right after.
    const DWORD overlapped_like_socket = WSA_FLAG_OVERLAPPED;
    SOCKET created = ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0,
                                  overlapped_like_socket | WSA_FLAG_NO_HANDLE_INHERIT);
    if (created == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        created = ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, overlapped_like_socket);
        if (created != INVALID_SOCKET &&
            !::SetHandleInformation(reinterpret_cast<HANDLE>(created), HANDLE_FLAG_INHERIT, 0)) {
            ::closesocket(created);
            created = INVALID_SOCKET;
        }
    }
    if (created == INVALID_SOCKET) return invalid_socket;
    return static_cast<SocketHandle>(created);
}

bool connect_loopback(SocketHandle socket, std::uint16_t port) {
    if (socket == invalid_socket) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr = loopback_address();
    return ::connect(to_native(socket), reinterpret_cast<const sockaddr*>(&address),
                     sizeof address) == 0;
}

bool send_all(SocketHandle socket, const char* data, std::size_t length) {
    while (length > 0) {
        const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        const int sent = ::send(to_native(socket), data, chunk, 0);
        if (sent == SOCKET_ERROR) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::int32_t receive_once(SocketHandle socket, char* buffer, std::int32_t limit) {
    const int received = ::recv(to_native(socket), buffer, limit, 0);
    return received == SOCKET_ERROR ? -1 : received;
}

void close_socket(SocketHandle& socket) noexcept {
    if (socket == invalid_socket) return;
    ::closesocket(to_native(socket));
    socket = invalid_socket;
}

}  // namespace orvix::platform
