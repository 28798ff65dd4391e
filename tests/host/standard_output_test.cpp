// The library in a host whose standard output is hard to write (see
// standard_output_host.cpp), run as its own process so that its stdout,
// signals and timer are its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/emulator.h"
#include "support/log_lines.h"

extern char** environ;

namespace orvix::testing {
namespace {

struct HostRun {
    int exit_status = -1;  // the exit code, or 128 + signal
    std::string out;
    std::string err;
};

std::string read_to_end(int descriptor) {
    std::string text;
    char chunk[4096];
    ssize_t got;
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

// Runs the host with `arguments`, its stdout a pipe of the smallest size
// read slowly by this process.
HostRun run_host(const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> words{ORVIX_STANDARD_OUTPUT_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words = through_the_emulator(std::move(words));
    std::vector<char*> argv;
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
        run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

TEST(HardStandardOutput, AReaderThatHasGoneNeitherEndsTheHostNorChangesItsSignals) {
    const HostRun run = run_host({"reader-gone"});
    EXPECT_EQ(0, run.exit_status) << run.err;
}

struct SlowReaderCase {
    const char* name;
    const char* mode;
};

class SlowReader : public ::testing::TestWithParam<SlowReaderCase> {};

// Every line arrives whole, their number exact, and the host's own line
// after them: nothing was dropped and std::cout was never failed.
TEST_P(SlowReader, EveryLineArrivesWholeAndTheHostsOwnOutputAfterThem) {
    const int calls = 400;
    const HostRun run = run_host({GetParam().mode, std::to_string(calls)});
    ASSERT_EQ(0, run.exit_status) << run.err;
    std::vector<std::string> lines = split_lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("host: after " + std::to_string(calls) + " calls", lines.back());
    lines.pop_back();
    // The initialisation, then the requests.
    EXPECT_EQ(lines_of_a_successful_call * (calls + 1), lines.size());
    std::size_t responses = 0;
    for (const std::string& line : lines) {
        const auto parsed = parse_line(line);
        ASSERT_TRUE(parsed.has_value()) << "a torn or malformed line: " << line;
        if (parsed->message.rfind("Response: ", 0) == 0) ++responses;
    }
    EXPECT_EQ(static_cast<std::size_t>(calls + 1), responses);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SlowReader,
    ::testing::Values(SlowReaderCase{"InterruptedByATimer", "interrupted"},
                      SlowReaderCase{"NonBlocking", "nonblocking"}),
    [](const ::testing::TestParamInfo<SlowReaderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvix::testing
