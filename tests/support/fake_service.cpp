#include "support/fake_service.h"

#include <stdexcept>
#include <utility>

namespace orvix::testing {
namespace {

constexpr int accept_poll_ms = 20;
constexpr int request_timeout_ms = 2000;

bool wait_readable(NativeSocket socket, int timeout_ms) {
    pollfd waiting{};
    waiting.fd = socket;
    waiting.events = POLLIN;
    return poll_native(&waiting, 1, timeout_ms) > 0;
}

void send_whole(NativeSocket socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent),
                              send_flags);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Closing then sends a reset instead of an orderly end of stream.
void reset_on_close(NativeSocket socket) {
    linger abort_on_close{};
    abort_on_close.l_onoff = 1;
    abort_on_close.l_linger = 0;
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof abort_on_close);
}

}  // namespace

ScriptedReply ScriptedReply::bytes(std::string reply) {
    ScriptedReply scripted;
    scripted.first = std::move(reply);
    return scripted;
}

ScriptedReply ScriptedReply::in_two_parts(std::string first, std::chrono::milliseconds pause,
                                          std::string second) {
    ScriptedReply scripted;
    scripted.kind = Kind::SendInTwoParts;
    scripted.first = std::move(first);
    scripted.second = std::move(second);
    scripted.pause = pause;
    return scripted;
}

ScriptedReply ScriptedReply::in_pieces(std::vector<std::string> pieces, bool reset_at_end) {
    ScriptedReply scripted;
    scripted.kind = Kind::Pieces;
    scripted.pieces = std::move(pieces);
    scripted.reset_at_end = reset_at_end;
    return scripted;
}

ScriptedReply ScriptedReply::echo() {
    ScriptedReply scripted;
    scripted.kind = Kind::Echo;
    return scripted;
}

ScriptedReply ScriptedReply::reset_at_once() {
    ScriptedReply scripted;
    scripted.kind = Kind::ResetAtOnce;
    return scripted;
}

ScriptedReply ScriptedReply::close_without_reply() {
    ScriptedReply scripted;
    scripted.kind = Kind::Close;
    return scripted;
}

ScriptedReply ScriptedReply::reset() {
    ScriptedReply scripted;
    scripted.kind = Kind::Reset;
    return scripted;
}

FakeService::FakeService(ScriptedReply reply, std::uint16_t port) : reply_(std::move(reply)) {
    listener_ = bind_loopback(port);
    if (::listen(listener_, SOMAXCONN) != 0) {
        close_native(listener_);
        throw std::runtime_error("fake service: cannot listen on 127.0.0.1");
    }
    port_ = local_port(listener_);
    thread_ = std::thread([this] { serve(); });
}

FakeService::~FakeService() {
    stopping_ = true;
    thread_.join();
    close_native(listener_);
}

void FakeService::set_reply(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
}

void FakeService::expect_request_bytes(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_bytes_ = count;
}

std::vector<std::string> FakeService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string FakeService::last_request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
}

void FakeService::serve() {
    while (!stopping_) {
        if (!wait_readable(listener_, accept_poll_ms)) continue;
        const NativeSocket connection = ::accept(listener_, nullptr, nullptr);
        if (connection == no_socket) continue;
        // Pieces go out as they are sent, not held back for an ACK.
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
        handle(connection);
    }
}

std::string FakeService::read_request(NativeSocket connection, std::size_t wanted) {
    std::string received;
    char chunk[65536];
    while (received.size() < wanted && wait_readable(connection, request_timeout_ms)) {
        const auto n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

void FakeService::handle(NativeSocket connection) {
    ScriptedReply reply;
    std::size_t wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
        wanted = expected_bytes_;
    }
    if (reply.kind == ScriptedReply::Kind::ResetAtOnce) {
        reset_on_close(connection);
        close_native(connection);
        return;
    }
    std::string request = read_request(connection, wanted);
    const std::size_t separator = request.find('|');
    const std::string echoed =
        separator == std::string::npos ? std::string() : request.substr(separator + 1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(request));
    }
    switch (reply.kind) {
    case ScriptedReply::Kind::Send:
        send_whole(connection, reply.first);
        break;
    case ScriptedReply::Kind::SendInTwoParts:
        send_whole(connection, reply.first);
        std::this_thread::sleep_for(reply.pause);
        send_whole(connection, reply.second);
        break;
    case ScriptedReply::Kind::Pieces:
        for (const std::string& piece : reply.pieces) send_whole(connection, piece);
        break;
    case ScriptedReply::Kind::Echo:
        send_whole(connection, echoed);
        break;
    case ScriptedReply::Kind::Close:
        break;
    case ScriptedReply::Kind::Reset:
    case ScriptedReply::Kind::ResetAtOnce:
        reset_on_close(connection);
        break;
    }
    if (reply.reset_at_end) reset_on_close(connection);
    close_native(connection);
}

}  // namespace orvix::testing
