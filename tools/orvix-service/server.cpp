#include "orvix-service/server.h"

#include <iostream>
#include <utility>
#include <thread>

#include "common/text_escape.h"
#include "orvix-service/reply_policy.h"
#include "orvix-service/request_reader.h"

namespace orvix::tools {
namespace {

std::string quoted(const std::string& bytes) { return "\"" + escape_bytes(bytes) + "\""; }

}  // namespace

Server::Server(ServiceOptions options) : options_(std::move(options)), listener_(options_.port) {}

Server::~Server() = default;

void Server::stop() { listener_.wake(); }

void Server::run() {
    SocketHandle connection;
    while (listener_.accept_next(connection)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++active_connections_;
        }
        std::thread([this, connection] { serve(connection); }).detach();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return active_connections_ == 0; });
}

void Server::serve(SocketHandle connection) {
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
    close_connection(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_connections_ == 0) idle_.notify_all();
}

void Server::answer(SocketHandle connection, const std::string& request) {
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
