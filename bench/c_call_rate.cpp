// The C library's request() as fast as THREADS threads make it for MS
// milliseconds against the service on PORT: the floor the Node.js addon's
// calls are measured against (bindings/node/bench/calls.js). Prints the
// calls per second on standard error; the library's log goes to standard
// output, which the caller sends to /dev/null.
//
//     orvix_c_call_rate PORT THREADS MS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "orvixlib.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: orvix_c_call_rate PORT THREADS MS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int threads = std::atoi(argv[2]);
    const auto length = std::chrono::milliseconds(std::atoi(argv[3]));
    char reply[4097];
    std::int32_t size = 4096;
    if (initialize(port, reply, &size) != ORVIX_OK) {
        std::fprintf(stderr, "orvix_c_call_rate: no service on port %d\n", port);
        return 1;
    }
    std::atomic<long> calls{0};
    std::atomic<bool> failed{false};
    const auto end = std::chrono::steady_clock::now() + length;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            char buffer[4097];
            long made = 0;
            while (std::chrono::steady_clock::now() < end) {
                std::int32_t capacity = 4096;
                if (request("ping", 0, buffer, &capacity) != ORVIX_OK) failed = true;
                ++made;
            }
            calls += made;
        });
    }
    for (std::thread& worker : workers) worker.join();
    if (failed) {
        std::fprintf(stderr, "orvix_c_call_rate: a call failed\n");
        return 1;
    }
    std::fprintf(stderr, "%.1f\n", static_cast<double>(calls) * 1000.0 / static_cast<double>(length.count()));
    return 0;
}
