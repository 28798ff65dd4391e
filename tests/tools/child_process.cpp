#include "tools/child_process.h"

#include "support/emulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <chrono>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvix::testing {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    return {ends[0], ends[1]};
}

// The pointers lead into the strings of `words`, which must outlive their use and stay unchanged.
// The null at the end is the terminator posix_spawn expects for both arguments and environment.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (std::string& word : words) result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

// Starts `argv` with its standard output and error on `out` and `err`, which
// the parent then closes (an `out` of -1: the child's standard output is
// closed); `parent_only` are descriptors the child must not keep.
// Starts `argv` with its standard streams on the descriptors given (-1: an
// output closed; standard input the test's own). The child is killed when
// the test ends, however it ends: an abort runs no destructor that would
// stop it.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment, int out,
            int err, const std::vector<int>& parent_only, int in = -1) {
    argv = through_the_emulator(std::move(argv));
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    std::vector<char*> arguments = pointers(argv);
    std::vector<char*> variables = pointers(environment);
    // The child's exec failure comes back on a pipe that its exec closes.
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
        } else {
            ::close(STDOUT_FILENO);
        }
        ::dup2(err, STDERR_FILENO);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        for (int descriptor : parent_only) ::close(descriptor);
        ::execve(arguments[0], arguments.data(), variables.data());
        const int reason = errno;
        [[maybe_unused]] const ssize_t told = ::write(failure[1], &reason, sizeof reason);
        ::_exit(127);
    }
    ::close(failure[1]);
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    ::close(err);
    if (pid < 0) {
        ::close(failure[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int reason = 0;
    ssize_t got;
    while ((got = ::read(failure[0], &reason, sizeof reason)) < 0 && errno == EINTR) {
    }
    ::close(failure[0]);
    if (got > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

// An exit code of 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137. A wait interrupted
// by a signal is taken up again.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Finished run_program(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, OutputTo output) {
    Pipe out = make_pipe();
    const Pipe err = make_pipe();
    int child_output = out.write;
    if (output != OutputTo::Pipe) {
        ::close(out.write);
        ::close(out.read);
        out = {-1, -1};
        // Every write to /dev/full fails as on a full disk. The close-on-exec flag does not reach
        // the child's standard output, because dup2 clears it on the copy.
        child_output = output == OutputTo::Full ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    }
    const pid_t pid = spawn(argv, environment, child_output, err.write, {out.read, err.read});
    Finished finished;
    // Both streams are watched at once: a child blocked on a full error pipe would never finish if
    // the parent were reading only its output. poll skips an entry whose descriptor is -1, which
    // covers an output without a pipe and, later, streams that have ended.
    pollfd streams[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string* texts[2] = {&finished.out, &finished.err};
    int open_streams = out.read >= 0 ? 2 : 1;
    while (open_streams > 0) {
        if (::poll(streams, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(streams[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    // Comes after the reading, since a child with more output than a pipe holds cannot exit until
    // someone reads it.
    finished.exit_status = wait_for(pid);
    return finished;
}

RunningService::RunningService(const std::vector<std::string>& options, ServiceLaunch launch) {
    std::vector<std::string> argv{ORVIX_SERVICE_PATH};
    if (launch.descriptor_limit > 0) {
        // util-linux's prlimit sets the limit for the program it starts.
        const std::string limit = std::to_string(launch.descriptor_limit);
        argv.insert(argv.begin(), {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit});
    }
    if (launch.through_nohup) argv.insert(argv.begin(), "/usr/bin/nohup");
    bool names_port = false;
    for (const std::string& option : options) names_port = names_port || option == "--port";
    argv.insert(argv.end(), options.begin(), options.end());
    if (!names_port) argv.insert(argv.end(), {"--port", "0"});

    // The port comes on standard output; the service's log goes to the test's
    // own standard error.
    const Pipe out = make_pipe();
    const int err = launch.standard_error >= 0 ? launch.standard_error : ::dup(STDERR_FILENO);
    if (launch.control) {
        // The test holds the only writer of the service's standard input:
        // the control channel, and the service's lifeline.
        const Pipe in = make_pipe();
        ::fcntl(in.write, F_SETFD, FD_CLOEXEC);
        control_ = in.write;
        pid_ = spawn(argv, {}, out.write, err, {out.read, in.write}, in.read);
    } else {
        pid_ = spawn(argv, {}, out.write, err, {out.read});
    }
    output_ = out.read;

    // The first line is the port.
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) throw std::runtime_error("orvix-service did not start");
    port_ = std::stoi(line);
}

RunningService::~RunningService() {
    if (pid_ > 0) stop(SIGKILL);
    ::close(output_);
    close_control();
}

std::string RunningService::command(const std::string& line) {
    command_without_answer(line);
    return next_answer();
}

void RunningService::command_without_answer(const std::string& line) {
    const std::string sent = line + "\n";
    if (::write(control_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
        throw std::runtime_error("the control channel is closed");
    }
}

std::string RunningService::next_answer() {
    std::string answer;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
}

void RunningService::close_control() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
}

void RunningService::signal(int signal) {
    // Kept so that wait_until knows what to send again; 0 means that nothing has been sent.
    last_signal_ = signal;
    ::kill(pid_, signal);
}

int RunningService::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    using Clock = std::chrono::steady_clock;
    constexpr auto unanswered = std::chrono::seconds(5);
    // The service's end is an event to wait on: its process descriptor
    // becomes readable when it exits.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (ended < 0) return -1;
    // Counts the signal sent before this call, so with a limit of 1 nothing is sent again.
    int sent = 1;
    auto resend_at = Clock::now() + unanswered;
    int status = 0;
    int result = -1;
    for (;;) {
        // Asked before the deadline is looked at, so a service that ended just in time still
        // yields its status.
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            // The system may give the number to another process once this one is reaped, so it
            // must not be signalled again.
            pid_ = -1;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (reaped < 0 && errno != EINTR) break;
        const auto now = Clock::now();
        if (deadline && now >= *deadline) break;
        const bool may_resend = sent < stop_signal_attempts && last_signal_ != 0;
        if (may_resend && now >= resend_at) {
            std::fprintf(stderr, "RunningService: signal %d unanswered for 5 s, sent again\n",
                         last_signal_);
            ::kill(pid_, last_signal_);
            ++sent;
            resend_at = now + unanswered;
            continue;
        }
        // Until the end, or the next moment something is due.
        std::optional<Clock::time_point> wake = deadline;
        if (may_resend && (!wake || resend_at < *wake)) wake = resend_at;
        // Rounded up: 0.4 ms left becomes 1, where rounding down to 0 would make the loop spin
        // until the moment came. With nothing due, -1 waits for the service's end alone.
        const int timeout_ms =
            wake ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count())
                 : -1;
        pollfd watched{ended, POLLIN, 0};
        ::poll(&watched, 1, timeout_ms);
    }
    ::close(ended);
    return result;
}

int RunningService::wait_at_most(int seconds) {
    const int status = wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    // A positive pid_ means the service was not reaped. It is killed and reaped here, but the
    // caller still gets -1 and not the 137 of the kill.
    if (status < 0 && pid_ > 0) stop(SIGKILL);
    return status;
}

int RunningService::stop(int signal) {
    // The parameter hides the method of the same name, hence this->.
    this->signal(signal);
    return wait_until(std::nullopt);
}

}  // namespace orvix::testing
