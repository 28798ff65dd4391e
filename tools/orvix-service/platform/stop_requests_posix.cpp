// Stop signals on POSIX: one thread of ours takes them with sigwait and
// stops the server; every other thread has them blocked.
#include "orvix-service/platform/stop_requests.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace orvix::tools {
namespace {

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

StopRequests::StopRequests() {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void StopRequests::serve(Server& server) {
    std::atomic<bool> signalled{false};
    std::thread signal_waiter([&server, &signalled] {
        const sigset_t signals = stop_signals();
        int received = 0;
        sigwait(&signals, &received);
        signalled = true;
        server.stop();
    });
    server.run();
    // A server that stopped on its own still has the waiter to release.
    if (!signalled) pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
}

}  // namespace orvix::tools
