// orvix-service: a reference OrvixService for development, demos and tests.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "orvix-service/server.h"
#include "orvix-service/service_options.h"

int main(int argc, char** argv) {
    using namespace orvix::tools;
    const ParsedServiceOptions parsed = parse_service_options(argc, argv);
    if (parsed.help) {
        std::cout << service_usage;
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "orvix-service: " << parsed.error << "\n\n" << service_usage;
        return 2;
    }

    // SIGINT and SIGTERM are taken by one thread of ours, which stops the
    // server; every other thread has them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        Server server(parsed.options);
        std::cout << server.port() << std::endl;
        std::atomic<bool> signalled{false};
        std::thread signal_waiter([&server, &signalled, stop_signals] {
            int received = 0;
            sigwait(&stop_signals, &received);
            signalled = true;
            server.stop();
        });
        std::cerr << "orvix-service: listening on 127.0.0.1:" << server.port() << std::endl;
        server.run();
        // A server that stopped on its own still has the waiter to release.
        if (!signalled) pthread_kill(signal_waiter.native_handle(), SIGTERM);
        signal_waiter.join();
        std::cerr << "orvix-service: stopped" << std::endl;
    } catch (const std::exception& failure) {
        std::cerr << "orvix-service: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
