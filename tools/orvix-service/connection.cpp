#include "orvix-service/connection.h"

#include <utility>

#include "common/text_escape.h"
#include "orvix-service/reply_policy.h"
#include "orvix-service/server.h"
#include "orvix-service/service_log.h"

namespace orvix::tools {
namespace {

std::string quoted(const std::string& bytes) { return "\"" + escape_bytes(bytes) + "\""; }

}  // namespace

Connection::Connection(Server& server, asio::ip::tcp::socket socket)
    : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

Connection::~Connection() {
    asio::error_code ignored;
    socket_.close(ignored);
    server_.connection_ended(this);
}

void Connection::close() {
    asio::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
}

void Connection::start() {
    // One byte more than the limit tells an over-long request from one that
    // fills the limit exactly.
    buffer_.resize(request_limit + 1);
    const auto idle = server_.options().idle_timeout;
    if (idle.count() > 0) {
        timer_.expires_after(idle);
        timer_.async_wait([self = shared_from_this(), idle](const asio::error_code& error) {
            if (error || !self->waiting_for_request_) return;
            self->finish("nothing sent in " + std::to_string(idle.count()) + " s: closed");
        });
    }
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](const asio::error_code& error,
                                                        std::size_t received) {
                                self->on_first_read(error, received);
                            });
}

void Connection::on_first_read(const asio::error_code& error, std::size_t received) {
    if (finished_) return;
    waiting_for_request_ = false;
    timer_.cancel();
    if (error == asio::error::eof) return finish("connection closed without a request");
    if (error == asio::error::operation_aborted) return finish("closed by the stop");
    if (error) return finish("connection failed before a request");
    const std::size_t filled = gather_what_arrived(received);
    if (filled > request_limit) {
        return finish("request over " + std::to_string(request_limit) + " bytes: cut off, closed");
    }
    buffer_.resize(filled);
    answer(buffer_);
}

std::size_t Connection::gather_what_arrived(std::size_t filled) {
    asio::error_code error;
    socket_.non_blocking(true, error);
    while (!error && filled <= request_limit) {
        const std::size_t more =
            socket_.read_some(asio::buffer(&buffer_[filled], request_limit + 1 - filled), error);
        if (more == 0) break;  // nothing more waiting, closed, or failed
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
    timer_.expires_after(options.delay);
    timer_.async_wait([self = shared_from_this(), split](const asio::error_code& error) {
        if (error) return self->finish("closed by the stop before the reply");
        self->send(0, split, split != self->reply_.size());
    });
}

void Connection::send(std::size_t from, std::size_t to, bool then_the_rest) {
    asio::async_write(
        socket_, asio::buffer(reply_.data() + from, to - from),
        [self = shared_from_this(), to, then_the_rest](const asio::error_code& error, std::size_t) {
            const std::string sent = std::to_string(self->reply_.size()) + " bytes " + quoted(self->reply_);
            if (error) return self->finish(sent + " (send failed)");
            if (!then_the_rest) return self->finish(sent);
            self->timer_.expires_after(*self->server_.options().split_pause);
            self->timer_.async_wait([self, to](const asio::error_code& waited) {
                if (waited) {
                    return self->finish(std::to_string(self->reply_.size()) + " bytes " +
                                        quoted(self->reply_) + " (cut short by the stop)");
                }
                self->send(to, self->reply_.size(), false);
            });
        });
}

void Connection::finish(const std::string& outcome) {
    if (finished_) return;
    finished_ = true;
    ServiceLog::instance().line(log_head_ + outcome);
    close();
}

}  // namespace orvix::tools
