// A fast echo service for the benchmarks: each thread has its own listener on
// one loopback port (SO_REUSEPORT, so the kernel hands each connection to one
// thread and wakes no other) and answers each request at once with its bytes
// after the first "|".
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

namespace orvix::bench {

class EchoService {
public:
    // `threads` threads, each pinned to `cpu`.
    EchoService(int threads, int cpu);
    ~EchoService();
    EchoService(const EchoService&) = delete;
    EchoService& operator=(const EchoService&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listen_on(std::uint16_t port);
    static void serve(int listener, int cpu);

    std::uint16_t port_ = 0;
    std::vector<int> listeners_;
    std::vector<std::thread> threads_;
};

}  // namespace orvix::bench
