// A host whose standard output is hard to write: a pipe whose reader has
// gone, a pipe written under an interval timer whose handler interrupts
// system calls, a non-blocking pipe. It makes its calls against a fake
// service of its own, then says on stderr what it found; exit status 0 when
// every check held.
//
//   standard_output_host reader-gone
//   standard_output_host interrupted CALLS
//   standard_output_host nonblocking CALLS
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/reply_buffer.h"

namespace {

using orvix::testing::FakeService;
using orvix::testing::ReplyBuffer;
using orvix::testing::ScriptedReply;

int failures = 0;

void check(bool held, const char* what) {
    if (!held) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

bool pipe_signal_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

bool mask_holds_pipe_signal() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

void set_pipe_signal_blocked(bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// One request against `service`; its result.
std::int32_t one_request(const FakeService& service) {
    ReplyBuffer buffer;
    if (initialize(service.port(), buffer.data(), &buffer.size) != ORVIX_OK) return ORVIX_FAILED;
    buffer = ReplyBuffer();
    return request("ping", 0, buffer.data(), &buffer.size);
}

std::atomic<int> pipe_signals{0};
void count_pipe_signal(int) { ++pipe_signals; }

// stdout a pipe with no reader: the calls return their results and the host
// keeps its disposition, its mask and SIGPIPEs of its own.
int reader_gone() {
    FakeService service(ScriptedReply::bytes("OK"));
    int ends[2];
    if (pipe(ends) != 0) return 2;
    std::fflush(stdout);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    close(ends[0]);

    struct sigaction before{};
    sigaction(SIGPIPE, nullptr, &before);
    check(before.sa_handler == SIG_DFL, "the test starts with SIGPIPE at its default");

    // The usual host: SIGPIPE at its default, not blocked.
    check(one_request(service) == ORVIX_OK, "the call's result stands");
    struct sigaction after{};
    sigaction(SIGPIPE, nullptr, &after);
    check(after.sa_handler == SIG_DFL, "the disposition is the host's still");
    check(!mask_holds_pipe_signal(), "the mask is the host's still");
    check(!pipe_signal_pending(), "no SIGPIPE of the library's is left pending");

    // A host that blocks SIGPIPE itself, with none pending: the library's is
    // taken, the mask stays blocked.
    set_pipe_signal_blocked(true);
    check(one_request(service) == ORVIX_OK, "the call's result stands with SIGPIPE blocked");
    check(mask_holds_pipe_signal(), "the host's blocked SIGPIPE stays blocked");
    check(!pipe_signal_pending(), "the library's SIGPIPE is taken from a blocking host");

    // ...and with one of its own pending: that one is still there afterwards.
    raise(SIGPIPE);
    check(one_request(service) == ORVIX_OK, "the call's result stands with a SIGPIPE pending");
    check(pipe_signal_pending(), "the host's own pending SIGPIPE is left to it");

    // A SIGPIPE the host raises itself still reaches its handler.
    struct sigaction counting{};
    counting.sa_handler = count_pipe_signal;
    sigemptyset(&counting.sa_mask);
    sigaction(SIGPIPE, &counting, nullptr);
    set_pipe_signal_blocked(false);  // delivers the pending one
    raise(SIGPIPE);
    check(pipe_signals.load() == 2, "the host's own SIGPIPEs reach its handler");
    return failures == 0 ? 0 : 1;
}

std::atomic<int> alarms{0};
void count_alarm(int) { ++alarms; }

// The calls, then a line of the host's own through std::cout, which must
// still be good.
// The calls, every one of which must return 0, with std::cout good after them.
void make_the_calls(int calls) {
    int failed_calls = 0;
    for (int i = 0; i < calls; ++i) {
        ReplyBuffer buffer;
        if (request("ping", 0, buffer.data(), &buffer.size) != ORVIX_OK) ++failed_calls;
    }
    check(failed_calls == 0, "every call returned 0");
    check(std::cout.good(), "std::cout is good after the calls");
}

void own_line(int calls) {
    std::cout << "host: after " << calls << " calls" << std::endl;
    check(std::cout.good(), "the host's own line went out");
}

// stdout a pipe to a slow reader, a 2 ms timer whose handler interrupts
// system calls (no SA_RESTART).
int interrupted(int calls) {
    // The fake service's threads keep the timer's signal off; it reaches
    // the calling thread alone.
    sigset_t alarm_set;
    sigemptyset(&alarm_set);
    sigaddset(&alarm_set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_set, nullptr);
    FakeService service(ScriptedReply::echo());
    ReplyBuffer buffer;
    check(initialize(service.port(), buffer.data(), &buffer.size) == ORVIX_OK, "initialised");
    pthread_sigmask(SIG_UNBLOCK, &alarm_set, nullptr);

    struct sigaction on_alarm{};
    on_alarm.sa_handler = count_alarm;
    sigemptyset(&on_alarm.sa_mask);
    on_alarm.sa_flags = 0;
    sigaction(SIGALRM, &on_alarm, nullptr);
    itimerval every_2ms{{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every_2ms, nullptr);

    make_the_calls(calls);

    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    check(alarms.load() > 0, "the timer interrupted the host");
    std::fprintf(stderr, "alarms %d\n", alarms.load());
    own_line(calls);
    return failures == 0 ? 0 : 1;
}

// stdout a non-blocking pipe to a slow reader.
int nonblocking(int calls) {
    FakeService service(ScriptedReply::echo());
    ReplyBuffer buffer;
    check(initialize(service.port(), buffer.data(), &buffer.size) == ORVIX_OK, "initialised");
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);

    make_the_calls(calls);

    // The host's own line after the calls, on the descriptor as it found it.
    fcntl(STDOUT_FILENO, F_SETFL, flags);
    own_line(calls);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int calls = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "reader-gone") return reader_gone();
    if (mode == "interrupted" && calls > 0) return interrupted(calls);
    if (mode == "nonblocking" && calls > 0) return nonblocking(calls);
    std::fprintf(stderr, "usage: standard_output_host reader-gone | interrupted CALLS | nonblocking CALLS\n");
    return 2;
}
