/*
 * Starts a program with its stdout and stderr on pipes, collects both and turns its end into one
 * number. run_host reads stdout slowly to its end, then stderr, and only then waits for the
 * process. If a pipe or the process cannot be made, the result keeps exit_status -1 and empty
 * texts.
 */
#include "host/host_process.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/emulator.h"

extern char** environ;

namespace orvix::testing {
namespace {

std::string read_to_end(int descriptor) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    // Zero means that no writer is left. A read interrupted by a signal is tried again; another
    // error ends the loop with the text so far.
    while ((got = ::read(descriptor, chunk, sizeof chunk)) != 0) {
        if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
        else if (errno != EINTR) break;
    }
    return text;
}

// Reads `descriptor` to its end a little at a time, pausing between reads,
// so that a writer fills the pipe and waits on it again and again.
std::string read_slowly_to_end(int descriptor) {
    std::string text;
    char chunk[256];
    const timespec pause{0, 100'000};
    ssize_t got;
    while ((got = ::read(descriptor, chunk, sizeof chunk)) != 0) {
        if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
        else if (errno != EINTR) break;
        ::nanosleep(&pause, nullptr);
    }
    return text;
}

}  // namespace

HostRun run_host(const std::string& host, const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipes' original descriptors out of the started program; the copies
    // dup2 makes on 1 and 2 stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> words{host};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words = through_the_emulator(std::move(words));
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change before the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    HostRun run;
    if (spawned == 0) {
        run.out = read_slowly_to_end(out[0]);
        run.err = read_to_end(err[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A host ended by SIGALRM, signal 14 on Linux, gives 142.
        run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

}  // namespace orvix::testing
