// A host whose own code meets the library's log lines: a stream buffer of
// its own in std::cout that takes a lock of the host's, or that hands its
// text to a thread writing to stdout, and SIGPIPEs of its own sent while a
// call runs. It makes its calls against a fake service of its own, says on
// stderr what it found and exits 0 when every check held. A watchdog ends
// it (SIGALRM) should a call never return.
//
//   host_code_host locked-capture CALLS
//   host_code_host waiting-sink CALLS
//   host_code_host signal-from-another-thread | signal-to-the-calling-thread |
//                  signal-to-the-process | signal-collected-after-the-call |
//                  signal-to-the-calling-thread-stdout-broken |
//                  pending-on-the-process-stdout-broken
//   host_code_host signal-raised-in-a-host-buffer | child-started-in-a-host-buffer |
//                  nested-call-then-broken-stdout
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <streambuf>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "host/host_checks.h"
#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/guarded_capture.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"

namespace {

using orvix::testing::CallHeldInItsReceive;
using orvix::testing::check;
using orvix::testing::failed_calls;
using orvix::testing::FakeService;
using orvix::testing::GuardedCapture;
using orvix::testing::ReplyBuffer;
using orvix::testing::ScriptedReply;
using orvix::testing::verdict;
using orvix::testing::whole_lines_in;

// Long enough for a loaded machine under a sanitizer or an emulator.
constexpr unsigned watchdog_seconds = 60;

// --- A capture buffer guarded by the host's own mutex -------------------------

// The calls write into the capture while another host thread prints with
// the capture's mutex held: that thread takes stdout's lock inside the
// mutex, so the library must not hold stdout's lock while it is inside the
// buffer.
int locked_capture(int calls) {
    // The printer's lines go nowhere: what matters is that printf takes
    // stdout's lock.
    std::fflush(stdout);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
    FakeService service(ScriptedReply::bytes("OK"));
    std::mutex guard;
    GuardedCapture capture(guard);
    std::streambuf* const saved = std::cout.rdbuf(&capture);
    std::atomic<bool> done{false};
    std::thread printer([&] {
        while (!done) {
            {
                const std::lock_guard<std::mutex> locked(guard);
                std::printf("host: a line of the host's own\n");
            }
            std::this_thread::yield();
        }
    });
    const int failed = failed_calls(service, calls);
    done = true;
    printer.join();
    std::cout.rdbuf(saved);
    check(failed == 0, "every call returned 0");
    check(whole_lines_in(capture.text()) ==
              orvix::testing::lines_of_a_successful_call * static_cast<std::size_t>(calls + 1),
          "every line of the calls reached the capture whole");
    return verdict();
}

// --- A sink whose flush waits for a thread that writes to stdout -------------

class WaitingSink : public std::streambuf {
public:
    WaitingSink() : writer_([this] { write_batches(); }) {}
    ~WaitingSink() override {
        {
            const std::lock_guard<std::mutex> locked(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const std::lock_guard<std::mutex> locked(mutex_);
        pending_.push_back(traits_type::to_char_type(c));
        return c;
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const std::lock_guard<std::mutex> locked(mutex_);
        pending_.append(data, static_cast<std::size_t>(count));
        return count;
    }

    // Hands what is pending to the writer and waits until it is on stdout.
    int sync() override {
        std::unique_lock<std::mutex> locked(mutex_);
        if (pending_.empty()) return 0;
        const unsigned long long batch = ++batches_handed_;
        changed_.notify_all();
        changed_.wait(locked, [&] { return batches_written_ >= batch; });
        return 0;
    }

private:
    void write_batches() {
        std::unique_lock<std::mutex> locked(mutex_);
        for (;;) {
            changed_.wait(locked, [&] { return stopping_ || batches_handed_ > batches_written_; });
            if (batches_handed_ == batches_written_) return;
            const std::string text = std::move(pending_);
            pending_.clear();
            const unsigned long long batch = batches_handed_;
            locked.unlock();
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            locked.lock();
            batches_written_ = batch;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    unsigned long long batches_handed_ = 0;
    unsigned long long batches_written_ = 0;
    bool stopping_ = false;
    std::thread writer_;
};

// The lines reach stdout through the sink's writer thread; the test that
// runs this host counts them there.
int waiting_sink(int calls) {
    FakeService service(ScriptedReply::bytes("OK"));
    int failed;
    {
        WaitingSink sink;
        std::streambuf* const saved = std::cout.rdbuf(&sink);
        failed = failed_calls(service, calls);
        std::cout.rdbuf(saved);
    }
    check(failed == 0, "every call returned 0");
    return verdict();
}

// --- SIGPIPEs of the host's own, sent while a call runs ---------------------

std::atomic<int> pipe_signals{0};
void count_pipe_signal(int) { ++pipe_signals; }

sigset_t pipe_signal_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

void set_pipe_signal_blocked(bool blocked) {
    const sigset_t set = pipe_signal_only();
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// A SIGPIPE raised on the calling host thread by its own write to a pipe
// whose reader has gone.
void write_to_a_broken_pipe() {
    int ends[2];
    if (pipe(ends) != 0) return;
    close(ends[0]);
    const char byte = 'x';
    check(write(ends[1], &byte, 1) < 0, "the write to the broken pipe failed");
    close(ends[1]);
}

// Points stdout's descriptor at a pipe whose reader has gone, and clears
// std::cout, so that the next line of a call meets the broken pipe.
bool make_stdout_a_broken_pipe() {
    int ends[2];
    if (pipe(ends) != 0) return false;
    close(ends[0]);
    std::fflush(stdout);
    const bool moved = dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO;
    close(ends[1]);
    return moved;
}

void count_pipe_signals_by_handler() {
    struct sigaction counting{};
    counting.sa_handler = count_pipe_signal;
    sigemptyset(&counting.sa_mask);
    sigaction(SIGPIPE, &counting, nullptr);
}

// Takes every SIGPIPE pending on the thread and the process; their count.
int collect_pipe_signals() {
    const sigset_t set = pipe_signal_only();
    const timespec at_once{0, 0};
    int collected = 0;
    while (sigtimedwait(&set, nullptr, &at_once) == SIGPIPE) ++collected;
    return collected;
}

enum class Sender { another_thread, to_the_calling_thread, to_the_process, collected_after_the_call };

enum class Stdout { read, broken_pipe };

// One call on a thread of its own, blocked in its receive while the host's
// SIGPIPE is sent; the service answers only after it. With stdout a broken
// pipe, the call's first line has met it before the signal is sent.
int pipe_signal(Sender sender, Stdout out = Stdout::read) {
    count_pipe_signals_by_handler();
    // The host's threads hold SIGPIPE off, but the calling thread, so that
    // a SIGPIPE sent to the process has one thread to go to.
    set_pipe_signal_blocked(true);
    FakeService service(ScriptedReply::bytes("OK"));
    ReplyBuffer init;
    check(initialize(service.port(), init.data(), &init.size) == ORVIX_OK, "initialised");
    service.hold_replies();
    if (out == Stdout::broken_pipe) {
        check(make_stdout_a_broken_pipe(), "stdout is a broken pipe");
        std::cout.clear();
    }

    int collected = 0;
    std::int32_t result = ORVIX_FAILED;
    std::thread calling([&] {
        if (sender != Sender::collected_after_the_call) set_pipe_signal_blocked(false);
        ReplyBuffer buffer;
        result = request("ping", 0, buffer.data(), &buffer.size);
        if (sender == Sender::collected_after_the_call) collected = collect_pipe_signals();
    });
    // The request has arrived, so the call is under way, and it cannot end
    // before its reply is released.
    check(service.wait_for_requests(2), "the call's request arrived");
    switch (sender) {
    case Sender::another_thread: {
        std::thread writer([] {
            set_pipe_signal_blocked(false);
            write_to_a_broken_pipe();
        });
        writer.join();
        break;
    }
    case Sender::to_the_calling_thread:
    case Sender::collected_after_the_call:
        pthread_kill(calling.native_handle(), SIGPIPE);
        break;
    case Sender::to_the_process:
        kill(getpid(), SIGPIPE);
        break;
    }
    service.release_replies();
    calling.join();
    check(result == ORVIX_OK, "the call returned 0");
    if (out == Stdout::broken_pipe) check(std::cout.bad(), "the broken pipe failed std::cout");
    if (sender == Sender::collected_after_the_call) {
        check(collected == 1, "the host collected its own SIGPIPE after the call");
        check(pipe_signals.load() == 0, "the blocked SIGPIPE reached no handler");
    } else {
        check(pipe_signals.load() == 1, "the host's own SIGPIPE reached its handler once");
    }
    return verdict();
}

// Every thread holds SIGPIPE off, with one pending on the process, and the
// call's lines meet a broken pipe: the host collects its one, and no other.
int pending_on_the_process_with_stdout_broken() {
    set_pipe_signal_blocked(true);
    FakeService service(ScriptedReply::bytes("OK"));
    kill(getpid(), SIGPIPE);
    check(make_stdout_a_broken_pipe(), "stdout is a broken pipe");
    ReplyBuffer buffer;
    check(initialize(service.port(), buffer.data(), &buffer.size) == ORVIX_OK, "initialised");
    check(std::cout.bad(), "the broken pipe failed std::cout");
    check(collect_pipe_signals() == 1, "the host collected its own SIGPIPE, and only it");
    return verdict();
}

// --- Host code inside a line, under the host's own signal mask --------------

// A buffer of the host's that, for each line, does what `act` says; the
// count of lines it got.
class ActingBuffer : public std::streambuf {
public:
    template <typename Act>
    explicit ActingBuffer(Act act) : act_(std::move(act)) {}
    int lines() const { return lines_; }

protected:
    std::streamsize xsputn(const char*, std::streamsize count) override {
        ++lines_;
        act_();
        return count;
    }

private:
    std::function<void()> act_;
    int lines_ = 0;
};

// Sets std::cout's buffer as a host does while lines are written: under
// stdout's lock.
std::streambuf* set_cout_buffer(std::streambuf* buffer) {
    flockfile(stdout);
    std::streambuf* const previous = std::cout.rdbuf(buffer);
    funlockfile(stdout);
    return previous;
}

// A call whose first lines go to stdout (where the library holds SIGPIPE
// off for its own writes) and whose last ones, after the receive, go to a
// buffer of the host's that does `act`.
template <typename Act>
int host_buffer_after_stdout(Act act) {
    FakeService service(ScriptedReply::bytes("OK"));
    ActingBuffer buffer(act);
    CallHeldInItsReceive call(service);
    std::streambuf* const saved = set_cout_buffer(&buffer);
    const std::int32_t result = call.finish();
    set_cout_buffer(saved);
    check(result == ORVIX_OK, "the call returned 0");
    check(buffer.lines() == 2, "the lines after the receive went to the host's buffer");
    return verdict();
}

// The host's buffer raises SIGPIPE itself: its handler runs for each, there
// and then.
int signal_raised_in_a_host_buffer() {
    count_pipe_signals_by_handler();
    int raised = 0;
    host_buffer_after_stdout([&] {
        raise(SIGPIPE);
        ++raised;
        check(pipe_signals.load() == raised, "the host's SIGPIPE reached its handler at once");
    });
    check(raised == 2 && pipe_signals.load() == 2, "every SIGPIPE the host raised was its own");
    return verdict();
}

// The host's buffer starts a child, which inherits the mask it runs under.
int child_started_in_a_host_buffer() {
    int children_with_pipe_blocked = 0;
    host_buffer_after_stdout([&] {
        const pid_t child = fork();
        if (child == 0) {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            _exit(sigismember(&mask, SIGPIPE) == 1 ? 1 : 0);
        }
        int status = 0;
        check(child > 0 && waitpid(child, &status, 0) == child, "the child ran");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++children_with_pipe_blocked;
    });
    check(children_with_pipe_blocked == 0, "no child started with SIGPIPE blocked");
    return verdict();
}

// The host's buffer calls the library from inside the first line of an
// initialisation, then points std::cout back at stdout, a broken pipe: the
// outer call's later lines meet it with SIGPIPE at its default, which ends
// the host unless the library takes what its own write raised.
int nested_call_then_broken_stdout() {
    signal(SIGPIPE, SIG_DFL);
    FakeService service(ScriptedReply::bytes("OK"), FakeService::Concurrently{});
    std::streambuf* const standard_output = std::cout.rdbuf();
    std::int32_t nested_result = ORVIX_FAILED;
    bool nested = false;
    ActingBuffer buffer([&] {
        if (nested) return;
        nested = true;
        ReplyBuffer reply;
        nested_result = request("ping", 0, reply.data(), &reply.size);
        set_cout_buffer(standard_output);
    });
    check(make_stdout_a_broken_pipe(), "stdout is a broken pipe");
    set_cout_buffer(&buffer);
    ReplyBuffer init;
    check(initialize(service.port(), init.data(), &init.size) == ORVIX_OK, "initialised");
    check(nested_result == ORVIX_OK, "the nested call returned 0");
    check(std::cout.bad(), "the broken pipe failed std::cout");
    check(collect_pipe_signals() == 0, "no SIGPIPE was left pending");
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    check(sigismember(&mask, SIGPIPE) == 0, "the host's mask came back");
    return verdict();
}

}  // namespace

int main(int argc, char** argv) {
    alarm(watchdog_seconds);
    const std::string mode = argc > 1 ? argv[1] : "";
    const int calls = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "locked-capture" && calls > 0) return locked_capture(calls);
    if (mode == "waiting-sink" && calls > 0) return waiting_sink(calls);
    if (mode == "signal-from-another-thread") return pipe_signal(Sender::another_thread);
    if (mode == "signal-to-the-calling-thread") return pipe_signal(Sender::to_the_calling_thread);
    if (mode == "signal-to-the-process") return pipe_signal(Sender::to_the_process);
    if (mode == "signal-collected-after-the-call") {
        return pipe_signal(Sender::collected_after_the_call);
    }
    if (mode == "signal-to-the-calling-thread-stdout-broken") {
        return pipe_signal(Sender::to_the_calling_thread, Stdout::broken_pipe);
    }
    if (mode == "pending-on-the-process-stdout-broken") {
        return pending_on_the_process_with_stdout_broken();
    }
    if (mode == "signal-raised-in-a-host-buffer") return signal_raised_in_a_host_buffer();
    if (mode == "child-started-in-a-host-buffer") return child_started_in_a_host_buffer();
    if (mode == "nested-call-then-broken-stdout") return nested_call_then_broken_stdout();
    std::fprintf(stderr,
                 "usage: host_code_host locked-capture CALLS | waiting-sink CALLS |\n"
                 "       signal-from-another-thread | signal-to-the-calling-thread |\n"
                 "       signal-to-the-process | signal-collected-after-the-call |\n"
                 "       signal-to-the-calling-thread-stdout-broken |\n"
                 "       pending-on-the-process-stdout-broken | signal-raised-in-a-host-buffer |\n"
                 "       child-started-in-a-host-buffer | nested-call-then-broken-stdout\n");
    return 2;
}
