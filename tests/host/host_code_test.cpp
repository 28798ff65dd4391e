// The library in hosts whose own code meets its log lines (see
// host_code_host.cpp): stream buffers of the host's in std::cout, and the
// host's own SIGPIPEs during a call. A host that deadlocks is ended by its
// watchdog, which fails the case rather than hang it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_process.h"
#include "support/log_lines.h"

namespace orvix::testing {
namespace {

HostRun run_host_code(const std::vector<std::string>& arguments) {
    return run_host(ORVIX_HOST_CODE_HOST_PATH, arguments);
}

constexpr int calls = 200;

// A capture guarded by the host's mutex, with a thread printing under that
// mutex: stdout's lock must never be held while the line is in the buffer.
TEST(HostsStreamBuffer, ACaptureUnderTheHostsLockDoesNotDeadlockWithItsPrintf) {
    const HostRun run = run_host_code({"locked-capture", std::to_string(calls)});
    EXPECT_EQ(0, run.exit_status) << run.err;
}

// A sink whose flush waits for a thread that writes to stdout: every line
// comes out through that thread, whole.
TEST(HostsStreamBuffer, ASinkWhoseFlushWaitsForAWriterOfStdoutGetsEveryLine) {
    const HostRun run = run_host_code({"waiting-sink", std::to_string(calls)});
    ASSERT_EQ(0, run.exit_status) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    EXPECT_EQ(lines_of_a_successful_call * (calls + 1), lines.size());
    for (const std::string& line : lines) {
        EXPECT_TRUE(parse_line(line).has_value()) << "a torn or malformed line: " << line;
    }
}

struct SignalCase {
    const char* name;
    const char* mode;
};

class HostsOwnBrokenPipe : public ::testing::TestWithParam<SignalCase> {};

// A SIGPIPE the host raises while a call runs is the host's: it reaches the
// handler, or the host's own sigtimedwait, as it would without the call.
TEST_P(HostsOwnBrokenPipe, SentDuringACallReachesTheHost) {
    const HostRun run = run_host_code({GetParam().mode});
    EXPECT_EQ(0, run.exit_status) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, HostsOwnBrokenPipe,
    ::testing::Values(SignalCase{"AnotherThreadsWriteToABrokenPipe", "signal-from-another-thread"},
                      SignalCase{"SentToTheCallingThread", "signal-to-the-calling-thread"},
                      SignalCase{"SentToTheProcessWhileOtherThreadsBlockIt", "signal-to-the-process"},
                      SignalCase{"BlockedAndCollectedAfterTheCall", "signal-collected-after-the-call"},
                      SignalCase{"SentToTheCallingThreadAfterALineMetABrokenStdout",
                                 "signal-to-the-calling-thread-stdout-broken"},
                      SignalCase{"PendingOnTheProcessWhileALineMeetsABrokenStdout",
                                 "pending-on-the-process-stdout-broken"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvix::testing

namespace orvix::testing {
namespace {

// Host code that runs inside a line runs under the host's own mask, even
// when the call's earlier lines had SIGPIPE held off for their writes.
class HostCodeInsideALine : public ::testing::TestWithParam<SignalCase> {};

TEST_P(HostCodeInsideALine, RunsUnderTheHostsOwnSignals) {
    const HostRun run = run_host_code({GetParam().mode});
    EXPECT_EQ(0, run.exit_status) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, HostCodeInsideALine,
    ::testing::Values(SignalCase{"ASigpipeItRaisesReachesItsHandler", "signal-raised-in-a-host-buffer"},
                      SignalCase{"AChildItStartsInheritsNoBlockedSigpipe",
                                 "child-started-in-a-host-buffer"},
                      SignalCase{"ANestedCallLeavesTheOuterCallsHoldWhole",
                                 "nested-call-then-broken-stdout"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvix::testing
