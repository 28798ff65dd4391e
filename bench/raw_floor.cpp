/*
 * Makes one TCP exchange with a loopback service through plain system calls. raw_exchange calls
 * stage before each step, so a successful exchange writes seven lines and one whose connect fails
 * writes four. A failed step skips the later ones but still reaches the cleanup.
 */
#include "raw_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvix::bench {
namespace {

// Stands for one flushed log line.
void stage(bool write_lines) {
    // Both strings are built once, on the first call: 55 fill bytes and a newline make 56.
    static const std::string line(line_length - 1, 'x');
    static const std::string whole = line + "\n";
    if (write_lines) [[maybe_unused]] const ssize_t n = ::write(1, whole.data(), whole.size());
}

}  // namespace

int raw_exchange(std::uint16_t port, const std::string& text, char* reply, int limit,
                 bool write_lines) {
    stage(write_lines);  // performing the request
    stage(write_lines);  // initializing the socket
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    stage(write_lines);  // connecting
    int received = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        stage(write_lines);  // sending
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(text.size())) {
            stage(write_lines);  // receiving
            // A peer that closes without replying gives 0 rather than -1, and so an empty string.
            received = static_cast<int>(::recv(fd, reply, static_cast<std::size_t>(limit), 0));
        }
    }
    stage(write_lines);  // cleaning up
    ::close(fd);
    // The buffer needs limit + 1 bytes: a full read puts the zero byte at reply[limit].
    if (received >= 0) {
        reply[received] = '\0';
        stage(write_lines);  // the response line
    }
    return received;
}

}  // namespace orvix::bench
