// The library in hosts with runtime settings of their own (see
// host_settings_host.cpp), each run as its own process: whatever the
// setting, every line arrives whole, none is lost or doubled, no host code
// runs under stdout's lock and nothing deadlocks (a watchdog fails a host
// that does).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_process.h"
#include "support/log_lines.h"

namespace orvix::testing {
namespace {

// What host_settings_host's calls log: 8 threads, each an initialisation
// and 40 requests.
constexpr std::size_t lines_of_the_calls = lines_of_a_successful_call * 8 * 41;

struct SettingCase {
    const char* name;
    const char* mode;
    // Whether the calls' lines reach stdout, ended by the host's own line;
    // otherwise the host counts them where they went.
    bool lines_on_stdout;
};

class HostSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(HostSetting, LinesArriveWholeWithNoHostCodeUnderStdoutsLock) {
    const HostRun run = run_host(ORVIX_HOST_SETTINGS_HOST_PATH, {GetParam().mode});
    ASSERT_EQ(0, run.exit_status) << run.err;
    if (!GetParam().lines_on_stdout) return;
    std::vector<std::string> lines = split_lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("host: done", lines.back());
    lines.pop_back();
    EXPECT_EQ(lines_of_the_calls, lines.size());
    for (const std::string& line : lines) {
        ASSERT_TRUE(parse_line(line).has_value()) << "a torn or malformed line: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostSetting,
    ::testing::Values(SettingCase{"UnsyncedStdio", "unsynced", true},
                      SettingCase{"ANumberFacetOfTheHosts", "facet", true},
                      SettingCase{"ACookieFileOfTheHosts", "cookie-file", false},
                      SettingCase{"ABufferClassOfTheHosts", "host-buffer", false},
                      SettingCase{"AFileBufferOnAFifoAHostThreadDrains", "fifo-file-buffer", false}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvix::testing
