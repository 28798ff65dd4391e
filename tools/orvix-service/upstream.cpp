#include "orvix-service/upstream.h"

#include <utility>

namespace orvix::tools {

Upstream::Upstream(const asio::any_io_executor& executor, std::uint16_t port)
    : socket_(executor), deadline_(executor), port_(port) {}

void Upstream::exchange(std::string request, Bytes bytes, End end) {
    request_ = std::move(request);
    bytes_ = std::move(bytes);
    end_ = std::move(end);
    deadline_.expires_after(upstream_time_limit);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) self->finish(Outcome::reset, "it sent nothing within 30 s");
    });
    const asio::ip::tcp::endpoint service(asio::ip::address_v4::loopback(), port_);
    socket_.async_connect(service, [self = shared_from_this()](const asio::error_code& error) {
        // Opening the socket (no descriptor left) fails here as well.
        if (error) return self->finish(Outcome::unreachable, error.message());
        asio::async_write(self->socket_, asio::buffer(self->request_),
                          [self](const asio::error_code& failed, std::size_t) {
                              if (failed) return self->finish(Outcome::reset, failed.message());
                              self->read_more();
                          });
    });
}

void Upstream::read_more() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                      const asio::error_code& error, std::size_t got) {
        if (!self->end_) return;  // cancelled
        if (got > 0) {
            self->deadline_.cancel();
            self->bytes_(self->chunk_, got);
        }
        if (error == asio::error::eof) return self->finish(Outcome::closed, "closed");
        if (error) return self->finish(Outcome::reset, error.message());
        self->read_more();
    });
}

void Upstream::finish(Outcome outcome, const std::string& why) {
    if (!end_) return;
    const End end = std::move(end_);
    end_ = nullptr;
    bytes_ = nullptr;
    deadline_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    end(outcome, why);
}

void Upstream::cancel() {
    end_ = nullptr;
    bytes_ = nullptr;
    deadline_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
}

}  // namespace orvix::tools
