// The library in a host whose standard output is hard to write (see
// standard_output_host.cpp), run as its own process so that its stdout,
// signals and timer are its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_process.h"
#include "support/log_lines.h"

namespace orvix::testing {
namespace {

HostRun run_hard_output_host(const std::vector<std::string>& arguments) {
    return run_host(ORVIX_STANDARD_OUTPUT_HOST_PATH, arguments);
}

TEST(HardStandardOutput, AReaderThatHasGoneNeitherEndsTheHostNorChangesItsSignals) {
    const HostRun run = run_hard_output_host({"reader-gone"});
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
    const HostRun run = run_hard_output_host({GetParam().mode, std::to_string(calls)});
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
