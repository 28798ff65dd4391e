/*
 * Sends one request over a fresh loopback connection and reads one reply, with a choice of three
 * logging costs around the same socket work. The logging mode is a template argument, so the
 * exported calls differ only in what their line calls do. Set the port before the first call,
 * since every exchange reads it when it connects. Each thread keeps its own formatted time, so
 * logging threads share no lock for it.
 */
#include "floors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string_view>

#include "floor_head.h"

namespace {

using namespace std::string_view_literals;

// Atomic because one thread sets it while others may be calling the floors.
std::atomic<std::int32_t> port{0};

enum class Log { None, Writes, Stream };

// The head of the current second, kept per thread: "[D] [dd.mm.yyyy / hh:mm:ss] ".
struct HeadCache {
    std::time_t second = -1;
    char head[32];
};
thread_local HeadCache head_cache;

// The result is not a C string: exactly head_length bytes are valid, and they change when this
// thread next calls in a later second.
const char* current_head() {
    const std::time_t now = std::time(nullptr);
    if (now != head_cache.second) {
        std::tm local{};
        ::localtime_r(&now, &local);
        std::memcpy(head_cache.head, orvix::bench::floor_head_template, orvix::bench::floor_head_length);
        orvix::bench::put_floor_head_time(head_cache.head, local);
        head_cache.second = now;
    }
    return head_cache.head;
}

constexpr std::size_t head_length = orvix::bench::floor_head_length;

// One line of the library's length: its head, `text`, `tail` and a newline.
template <Log log>
void line(std::string_view text, std::string_view tail = {}) {
    if constexpr (log == Log::None) {
        return;
    } else {
        // Room for the head, at most 4095 bytes of text and tail, and the newline; the length is
        // known, so no terminator is needed.
        char whole[head_length + 4096 + 1];
        // Only the tail is cut, so text itself must stay within 4095 bytes or the subtraction
        // wraps; the messages passed here are short literals.
        const std::size_t tail_length = std::min(tail.size(), 4095 - text.size());
        std::memcpy(whole, current_head(), head_length);
        std::memcpy(whole + head_length, text.data(), text.size());
        std::memcpy(whole + head_length + text.size(), tail.data(), tail_length);
        const std::size_t length = head_length + text.size() + tail_length + 1;
        whole[length - 1] = '\n';
        if constexpr (log == Log::Writes) {
            [[maybe_unused]] const ssize_t written = ::write(1, whole, length);
        } else {
            std::cout.write(whole, static_cast<std::streamsize>(length));
            std::cout.flush();
        }
    }
}

template <Log log>
std::int32_t exchange(const char* data, char* response, std::int32_t* response_size) {
    line<log>("Performing external request"sv);
    // "0|" and the data: the text the library builds for request().
    char text[16384];
    // Longer data is cut to 16381 bytes, which with the two-byte prefix makes at most 16383.
    const std::size_t data_length = ::strnlen(data, sizeof text - 3);
    text[0] = '0';
    text[1] = '|';
    std::memcpy(text + 2, data, data_length);
    const auto length = static_cast<ssize_t>(data_length + 2);
    line<log>("Initializing socket"sv);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port.load()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays -1 unless recv runs, so a failed connect or a short send ends in the same -1 result,
    // with *response_size untouched.
    int received = -1;
    line<log>("Connecting to remote server"sv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        line<log>("Sending request"sv);
        if (::send(fd, text, static_cast<std::size_t>(length), MSG_NOSIGNAL) == length) {
            line<log>("Receiving response"sv);
            received = static_cast<int>(
                ::recv(fd, response, static_cast<std::size_t>(*response_size), 0));
            if (received >= 0) line<log>("Cleaning up"sv);
        }
    }
    ::close(fd);
    if (received < 0) return -1;
    *response_size = received;
    // Writes one byte past the received data, so the caller's buffer must hold *response_size + 1
    // bytes. A peer that closes without replying gives an empty response and still returns 0.
    response[received] = '\0';
    line<log>("Response: "sv, std::string_view(response, static_cast<std::size_t>(received)));
    return 0;
}

}  // namespace

extern "C" {

void floor_set_port(std::int32_t new_port) { port = new_port; }

std::int32_t floor_sockets(const char* data, std::int32_t, char* response,
                           std::int32_t* response_size) {
    return exchange<Log::None>(data, response, response_size);
}

std::int32_t floor_writes(const char* data, std::int32_t, char* response,
                          std::int32_t* response_size) {
    return exchange<Log::Writes>(data, response, response_size);
}

std::int32_t floor_stream(const char* data, std::int32_t, char* response,
                          std::int32_t* response_size) {
    return exchange<Log::Stream>(data, response, response_size);
}
}
