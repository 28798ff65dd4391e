#include "orvix-service/connection.h"

#include <utility>

#include "common/text_escape.h"
#include "orvix-service/platform/socket_now.h"
#include "orvix-service/reply_policy.h"
#include "orvix-service/server.h"
#include "orvix-service/service_log.h"

namespace orvix::tools {
namespace {

std::string quoted(const std::string& bytes) { return "\"" + escape_bytes(bytes) + "\""; }

}  // namespace

Connection::Connection(Server& server, asio::ip::tcp::socket socket)
    : server_(server),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      accepted_at_(std::chrono::steady_clock::now()),
      buffer_(server.read_buffer()) {}

Connection::~Connection() {
    asio::error_code ignored;
    socket_.close(ignored);
    server_.connection_ended(this);
}

bool Connection::idle_since(std::chrono::steady_clock::time_point limit) const {
    return waiting_for_request_ && !finished_ && accepted_at_ <= limit;
}

void Connection::close_as_idle() {
    finish("nothing sent in " + std::to_string(server_.options().idle_timeout.count()) +
           " s: closed");
}

void Connection::close() {
    asio::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
}

void Connection::start() {
    // The request has mostly arrived by the time its connection is
    // accepted; then it is read at once, without a round through the event
    // loop: a read that does not wait, of nothing, says to wait.
    on_readable(asio::error_code());
}

void Connection::wait_for_request() {
    // Waits for the request to become readable, then reads it into the
    // server's one buffer: no connection holds 64 KiB while it waits.
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this()](const asio::error_code& error) {
                           self->on_readable(error);
                       });
}

void Connection::on_readable(const asio::error_code& waited) {
    if (finished_) return;
    if (waited == asio::error::operation_aborted) return finish("closed by the stop");
    if (waited) return finish("connection failed before a request");
    asio::error_code error;
    const std::size_t received = receive_now(socket_, buffer_, request_limit + 1, error);
    if (error == asio::error::would_block) return wait_for_request();
    waiting_for_request_ = false;
    if (error == asio::error::eof) return finish("connection closed without a request");
    if (error) return finish("connection failed before a request");
    const std::size_t filled = gather_what_arrived(received);
    if (filled > request_limit) {
        return finish("request over " + std::to_string(request_limit) + " bytes: cut off, closed");
    }
    request_.assign(buffer_, filled);
    answer(request_);
}

std::size_t Connection::gather_what_arrived(std::size_t filled) {
    // Only what the system already holds: the reads do not wait, and the
    // first that finds nothing ends it.
    asio::error_code error;
    while (filled <= request_limit) {
        const std::size_t more = receive_now(socket_, buffer_ + filled, request_limit + 1 - filled, error);
        if (error || more == 0) break;
        filled += more;
    }
    return filled;
}

void Connection::answer(const std::string& request) {
    log_head_ = std::to_string(request.size()) + " bytes " + quoted(request) + " -> ";
    const ServiceOptions& options = server_.options();
    if (options.close_without_reply) return finish("closed without reply");
    reply_ = reply_to(request, options);
    const std::size_t split = options.split_pause ? reply_.size() / 2 : reply_.size();
    if (options.delay.count() == 0) return send(0, split, split != reply_.size());
    timer_.expires_after(options.delay);
    timer_.async_wait([self = shared_from_this(), split](const asio::error_code& error) {
        if (error) return self->finish("closed by the stop before the reply");
        self->send(0, split, split != self->reply_.size());
    });
}

void Connection::send(std::size_t from, std::size_t to, bool then_the_rest) {
    // A reply mostly fits the socket's buffer: written at once, it needs no
    // round through the event loop; what does not fit is sent as it drains.
    asio::error_code error;
    std::size_t written = send_now(socket_, reply_.data() + from, to - from, error);
    if (error == asio::error::would_block) error.clear();
    if (error || from + written == to) return sent_up_to(to, then_the_rest, error);
    asio::async_write(
        socket_, asio::buffer(reply_.data() + from + written, to - from - written),
        [self = shared_from_this(), to, then_the_rest](const asio::error_code& failed, std::size_t) {
            self->sent_up_to(to, then_the_rest, failed);
        });
}

void Connection::sent_up_to(std::size_t to, bool then_the_rest, const asio::error_code& error) {
    const std::string sent = std::to_string(reply_.size()) + " bytes " + quoted(reply_);
    if (error) return finish(sent + " (send failed)");
    if (!then_the_rest) return finish(sent);
    timer_.expires_after(*server_.options().split_pause);
    timer_.async_wait([self = shared_from_this(), to](const asio::error_code& waited) {
        if (waited) {
            return self->finish(std::to_string(self->reply_.size()) + " bytes " +
                                quoted(self->reply_) + " (cut short by the stop)");
        }
        self->send(to, self->reply_.size(), false);
    });
}

void Connection::finish(const std::string& outcome) {
    if (finished_) return;
    finished_ = true;
    ServiceLog::instance().line(log_head_ + outcome);
    close();
}

}  // namespace orvix::tools
