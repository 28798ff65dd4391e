// A fast echo service for the benchmarks: several threads accept on one
// loopback listener and answer each request with its bytes after the first
// "|", at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace orvix::bench {

class EchoService {
public:
    explicit EchoService(int threads);
    ~EchoService();
    EchoService(const EchoService&) = delete;
    EchoService& operator=(const EchoService&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void serve();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace orvix::bench
