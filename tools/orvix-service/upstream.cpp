#include "orvix-service/upstream.h"

#include <utility>

namespace orvix::tools {

Upstream::Upstream(const asio::any_io_executor& executor, std::uint16_t port)
    : socket_(executor), deadline_(executor), port_(port) {}

void Upstream::exchange(std::string request, Done done) {
    request_ = std::move(request);
    done_ = std::move(done);
    deadline_.expires_after(upstream_time_limit);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) self->finish(Outcome::reset);
    });
    const asio::ip::tcp::endpoint service(asio::ip::address_v4::loopback(), port_);
    socket_.async_connect(service, [self = shared_from_this()](const asio::error_code& error) {
        if (error) return self->finish(Outcome::reset);
        asio::async_write(self->socket_, asio::buffer(self->request_),
                          [self](const asio::error_code& failed, std::size_t) {
                              if (failed) return self->finish(Outcome::reset);
                              self->read_more();
                          });
    });
}

void Upstream::read_more() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                      const asio::error_code& error, std::size_t got) {
        if (self->reply_.size() < upstream_reply_limit) {
            self->reply_.append(self->chunk_, std::min(got, upstream_reply_limit - self->reply_.size()));
        }
        if (error == asio::error::eof) return self->finish(Outcome::answered);
        if (error) return self->finish(Outcome::reset);
        self->read_more();
    });
}

void Upstream::finish(Outcome outcome) {
    if (!done_) return;
    const Done done = std::move(done_);
    done_ = nullptr;
    deadline_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    done(outcome, std::move(reply_));
}

void Upstream::cancel() {
    done_ = nullptr;
    deadline_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
}

}  // namespace orvix::tools
