/*
 * Answers each connection with the part of its request after the first "|", from threads that each
 * block in accept on a listener of their own. The first listener lets the kernel choose the port
 * and the others bind that same port. The destructor ends the threads by shutting the listeners
 * down, so the service stays reachable for the life of the object.
 */
#include "echo_service.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "pinning.h"

namespace orvix::bench {

EchoService::EchoService(int threads, int cpu) {
    for (int i = 0; i < threads; ++i) {
        // The first pass hands over port 0, so the kernel picks a free port, and listen_on stores
        // it in port_; later passes then bind that number.
        const int listener = listen_on(port_);
        listeners_.push_back(listener);
        threads_.emplace_back([listener, cpu] { serve(listener, cpu); });
    }
}

EchoService::~EchoService() {
    // Shutting a listener down wakes the accept blocked on it.
    for (int listener : listeners_) ::shutdown(listener, SHUT_RDWR);
    for (std::thread& thread : threads_) thread.join();
    // The descriptors are closed only after the joins, because a closed number could be reused
    // while a thread still calls accept on it.
    for (int listener : listeners_) ::close(listener);
}

int EchoService::listen_on(std::uint16_t port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("echo service: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    return listener;
}

void EchoService::serve(int listener, int cpu) {
    pin_current_thread(cpu);
    char buffer[65536];
    while (true) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) return;  // shut down
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received > 0) {
            const void* bar = std::memchr(buffer, '|', static_cast<std::size_t>(received));
            // "0|ping" has its bar at index 1, so the 4 bytes "ping" go back; a request with no
            // bar is returned whole.
            const char* reply = bar != nullptr ? static_cast<const char*>(bar) + 1 : buffer;
            ::send(connection, reply, static_cast<std::size_t>(buffer + received - reply),
                   MSG_NOSIGNAL);
        }
        ::close(connection);
    }
}

}  // namespace orvix::bench
