#include "orvix-service/platform/process.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <csignal>
#include <limits>

namespace orvix::tools {

void write_to_standard_error(const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, length);
        // An interrupted write sent nothing and is tried again; a partial one goes on from where
        // it stopped.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

std::vector<std::string> arguments_in_utf8(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::size_t connections_the_descriptor_limit_allows() {
    // The standard streams, the listener, the event loop's own descriptors
    // and room to spare.
    constexpr rlim_t kept_for_the_service = 32;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::size_t>::max();
    }
    // `rlim_t` is unsigned, so a limit below 32 would wrap to a huge number in the subtraction.
    // Limits up to 33 give 1, and 1024 gives 992.
    if (limit.rlim_cur <= kept_for_the_service + 1) return 1;
    return static_cast<std::size_t>(limit.rlim_cur - kept_for_the_service);
}

void survive_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// SIGHUP too: a terminal that closes takes its service down as gracefully
// as Ctrl+C does.
std::vector<int> stop_signals() {
    std::vector<int> stops;
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        // With a null new action, `sigaction` only reports the current one and changes nothing.
        if (::sigaction(stop_signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        stops.push_back(stop_signal);
    }
    return stops;
}

void give_memory_back() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void accept_stop_signals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int stop_signal : stop_signals()) sigaddset(&stops, stop_signal);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

void stop_on_console_events(std::function<void()>) {}

}  // namespace orvix::tools
