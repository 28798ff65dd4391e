#include "orvix-service/server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/text_escape.h"
#include "orvix-service/reply_policy.h"
#include "orvix-service/request_reader.h"

namespace orvix::tools {
namespace {

bool send_whole(int connection, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(connection, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::string quoted(const std::string& bytes) { return "\"" + escape_bytes(bytes) + "\""; }

}  // namespace

Server::Server(ServiceOptions options) : options_(std::move(options)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options_.port);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                                 ": " + reason);
    }
    port_ = ntohs(address.sin_port);
}

Server::~Server() {
    ::close(listener_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void Server::stop() {
    const char byte = 0;
    // Async-signal-safe; a full pipe already means "stop".
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
}

void Server::run() {
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    while (true) {
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waiting[1].revents != 0) {
            // Taking the byte also orders stop()'s write before what follows.
            char byte;
            [[maybe_unused]] const ssize_t taken = ::read(wake_pipe_[0], &byte, 1);
            break;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++active_connections_;
        }
        std::thread([this, connection] { serve(connection); }).detach();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return active_connections_ == 0; });
}

void Server::serve(int connection) {
    const ReadRequest request = read_request(connection);
    if (request.failed) {
        log_line("connection failed before a request");
    } else if (request.over_limit) {
        log_line("request over " + std::to_string(request_limit) + " bytes: cut off, closed");
    } else if (request.bytes.empty()) {
        log_line("connection closed without a request");
    } else {
        answer(connection, request.bytes);
    }
    ::close(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_connections_ == 0) idle_.notify_all();
}

void Server::answer(int connection, const std::string& request) {
    const std::string head = std::to_string(request.size()) + " bytes " + quoted(request) + " -> ";
    if (options_.close_without_reply) {
        log_line(head + "closed without reply");
        return;
    }
    const std::string reply = reply_to(request, options_);
    std::this_thread::sleep_for(options_.delay);
    bool sent;
    if (options_.split_pause) {
        const std::size_t half = reply.size() / 2;
        sent = send_whole(connection, reply.data(), half);
        std::this_thread::sleep_for(*options_.split_pause);
        sent = sent && send_whole(connection, reply.data() + half, reply.size() - half);
    } else {
        sent = send_whole(connection, reply.data(), reply.size());
    }
    log_line(head + std::to_string(reply.size()) + " bytes " + quoted(reply) +
             (sent ? "" : " (send failed)"));
}

void Server::log_line(const std::string& line) {
    // One write per line, so it never splits around another program's output.
    const std::string whole = "orvix-service: " + line + "\n";
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size())).flush();
}

}  // namespace orvix::tools
