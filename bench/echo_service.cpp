#include "echo_service.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace orvix::bench {

EchoService::EchoService(int threads) {
    // Non-blocking: all threads wake for a connection and only one gets it.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("echo service: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
}

EchoService::~EchoService() {
    stopping_ = true;
    for (std::thread& thread : threads_) thread.join();
    ::close(listener_);
}

void EchoService::serve() {
    char buffer[65536];
    pollfd waiting{listener_, POLLIN, 0};
    while (!stopping_) {
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
        if (connection < 0) continue;  // another thread took it
        pollfd readable{connection, POLLIN, 0};
        ::poll(&readable, 1, 1000);
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received > 0) {
            const void* bar = std::memchr(buffer, '|', static_cast<std::size_t>(received));
            const char* reply = bar != nullptr ? static_cast<const char*>(bar) + 1 : buffer;
            ::send(connection, reply, static_cast<std::size_t>(buffer + received - reply),
                   MSG_NOSIGNAL);
        }
        ::close(connection);
    }
}

}  // namespace orvix::bench
