// Runs the project's programs from tests: their output, their exit status,
// and a running orvix-service to talk to.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvix::testing {

struct Finished {
    int exit_status = -1;  // the exit code, or 128 + signal
    std::string out;
    std::string err;
};

// Where a program's standard output goes: a pipe the test reads (into
// Finished::out), nowhere (closed), or /dev/full.
enum class OutputTo { Pipe, Closed, Full };

// Runs `argv` to its end with `environment` added to this process's.
Finished run_program(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment = {},
                     OutputTo output = OutputTo::Pipe);

// How a test starts orvix-service beyond its options.
struct ServiceLaunch {
    // The highest descriptor count the service may hold (0: the test's own).
    int descriptor_limit = 0;
    // Where its standard error goes; -1: the test's own. The service owns a
    // descriptor given here.
    int standard_error = -1;
    // Started by nohup, with SIGHUP ignored, as `nohup orvix-service &` is.
    bool through_nohup = false;
    // Its standard input a pipe the test writes (--control): command() and
    // close_control().
    bool control = false;
};

// How often a test sends a stop signal that the service leaves unanswered:
// under ThreadSanitizer, whose runtime in the service at times loses one
// (about one run in a hundred under load here, never in 1,200 runs without
// it), twice; otherwise once, so that a lost signal fails the test.
#if defined(__SANITIZE_THREAD__)
inline constexpr int stop_signal_attempts = 2;
#else
inline constexpr int stop_signal_attempts = 1;
#endif

// orvix-service started with `options`, on a free port unless they name one.
class RunningService {
public:
    explicit RunningService(const std::vector<std::string>& options = {},
                            ServiceLaunch launch = {});
    ~RunningService();
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Sends `signal` and returns the exit status (as Finished's).
    int stop(int signal);


    // Sends one control line and returns the service's answer line.
    std::string command(const std::string& line);
    // Sends one control line whose answer comes later.
    void command_without_answer(const std::string& line);
    // The next line on its standard output (an answer given later).
    std::string next_answer();
    // Closes its standard input: the control channel's end.
    void close_control();

    // Sends `signal` only; the service goes on or stops by itself.
    void signal(int signal);

    // Waits at most `seconds` for the service to end: its exit status, or
    // -1 when it was still running (it is then killed).
    int wait_at_most(int seconds);

private:
    // Waits for the end until `deadline` (none: for ever), sending the last
    // signal again each 5 s unanswered, up to stop_signal_attempts in all;
    // the exit status, or -1 when the deadline came first.
    int wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

    pid_t pid_ = -1;
    int output_ = -1;
    int control_ = -1;
    int port_ = 0;
    int last_signal_ = 0;
};

}  // namespace orvix::testing
