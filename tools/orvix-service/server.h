// orvix-service's listener: 127.0.0.1 only, one thread per connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "orvix-service/platform/service_socket.h"
#include "orvix-service/service_options.h"

namespace orvix::tools {

class Server {
public:
    // Binds and listens on 127.0.0.1; throws std::runtime_error when it can't.
    explicit Server(ServiceOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return listener_.port(); }

    // Serves until stop(), then waits for the connections in progress.
    void run();

    // Makes run() return; safe from any thread, and from a signal handler
    // on POSIX.
    void stop();

private:
    void serve(SocketHandle connection);
    void answer(SocketHandle connection, const std::string& request);
    void log_line(const std::string& line);

    const ServiceOptions options_;
    SocketsInUse sockets_;
    Listener listener_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int active_connections_ = 0;
    std::mutex log_mutex_;
};

}  // namespace orvix::tools
