// libFuzzer target over request building and the exchange. The socket calls
// are wrapped at link time by a scripted in-memory peer, so each input is one
// whole call with no network: the input chooses the id, the data, the entry
// size, how the send is cut up and the reply bytes.
//
// Input: id (4 bytes), entry size (2), send cut (1), data length (2), data,
// then the reply.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/socket.h>

#include "logger.h"
#include "orvixlib.h"
#include "support/log_lines.h"

namespace {

// The peer of the current input.
struct ScriptedPeer {
    std::string reply;
    std::size_t send_cut = 0;  // 0: every send goes whole
    std::string received;
    int open_sockets = 0;
};
ScriptedPeer peer;
constexpr int fake_socket = 1000;

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" {

int __wrap_socket(int, int, int) {
    ++peer.open_sockets;
    return fake_socket;
}
int __wrap_connect(int fd, const sockaddr*, socklen_t) { return fd == fake_socket ? 0 : -1; }
ssize_t __wrap_send(int, const void* data, size_t length, int) {
    const std::size_t sent = peer.send_cut != 0 && length > peer.send_cut ? peer.send_cut : length;
    peer.received.append(static_cast<const char*>(data), sent);
    return static_cast<ssize_t>(sent);
}
ssize_t __wrap_recv(int, void* buffer, size_t length, int) {
    const std::size_t n = length < peer.reply.size() ? length : peer.reply.size();
    std::memcpy(buffer, peer.reply.data(), n);
    return static_cast<ssize_t>(n);
}
int __wrap_close(int fd) {
    if (fd == fake_socket) --peer.open_sockets;
    return 0;
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::ostringstream log;
    static const bool initialised = [] {
        std::cout.rdbuf(log.rdbuf());
        char unused[1];
        std::int32_t none = 0;
        initialize(1, unused, &none);  // any port but zero
        return true;
    }();
    (void)initialised;
    log.str("");

    const auto id = take<std::int32_t>(data, size);
    const auto entry_size = static_cast<std::int32_t>(take<std::uint16_t>(data, size) % 20001);
    peer = ScriptedPeer{};
    peer.send_cut = take<std::uint8_t>(data, size);
    const std::size_t data_length = take<std::uint16_t>(data, size) % 20000;
    const std::size_t taken = data_length < size ? data_length : size;
    std::string text(reinterpret_cast<const char*>(data), taken);
    text.resize(std::strlen(text.c_str()));  // the host's data is a C string
    peer.reply.assign(reinterpret_cast<const char*>(data + taken), size - taken);

    const std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(entry_size) + 1]);
    std::int32_t reply_size = entry_size;
    const std::int32_t result = request_id(id, text.c_str(), 0, buffer.get(), &reply_size);

    check(peer.open_sockets == 0);
    const std::string expected_text = std::to_string(id) + "|" + text;
    if (expected_text.size() > ORVIX_REQUEST_TEXT_LIMIT) {
        check(result == ORVIX_REFUSED && peer.received.empty() && reply_size == entry_size);
        return 0;
    }
    check(result == ORVIX_OK);
    check(peer.received == expected_text);
    check(reply_size >= 0 && reply_size <= entry_size);
    check(std::memcmp(buffer.get(), peer.reply.data(), static_cast<std::size_t>(reply_size)) == 0);
    check(buffer[static_cast<std::size_t>(reply_size)] == '\0');
    const std::string delivered(buffer.get(), static_cast<std::size_t>(reply_size));
    check(orvix::testing::response_line_mismatch(log.str(), delivered).empty());
    return 0;
}

}  // extern "C"
