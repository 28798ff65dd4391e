// Every allocation a call makes, failed in turn: for N = 1, 2, ... the host
// program fails the Nth allocation of one call, in a fresh process each
// time, until the call makes fewer than N allocations.
#include <gtest/gtest.h>

#include <string>

#include "tools/child_process.h"

namespace orvix::testing {
namespace {

// The allocation count the host printed, or -1.
long allocations_reported(const std::string& out) {
    const std::string tag = "allocations: ";
    const std::size_t at = out.find(tag);
    if (at == std::string::npos) return -1;
    return std::stol(out.substr(at + tag.size()));
}

class AllocationFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(AllocationFailure, EveryAllocationOfACallMayFail) {
    constexpr long most_allocations = 200;
    long fail_at = 1;
    for (; fail_at <= most_allocations; ++fail_at) {
        const Finished run =
            run_program({ORVIX_ALLOCATION_HOST_PATH, GetParam(), std::to_string(fail_at)});
        ASSERT_EQ(0, run.exit_status) << "failing allocation " << fail_at << "\n"
                                      << run.out << run.err;
        const long made = allocations_reported(run.out);
        ASSERT_GE(made, 0) << run.out;
        if (made < fail_at) break;  // nothing failed: every allocation has had its turn
    }
    EXPECT_LE(fail_at, most_allocations) << "a call that never stops allocating";
    RecordProperty("allocations", static_cast<int>(fail_at - 1));
}

INSTANTIATE_TEST_SUITE_P(Paths, AllocationFailure,
                         ::testing::Values("first-call", "steady", "refusal", "failure",
                                           "long-reply"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// In steady state a call allocates nothing at all, whatever the host did to
// std::cout's formatting.
TEST(AllocationCount, SteadyStateCallsAllocateNothing) {
    for (const char* path : {"steady", "refusal", "failure", "long-reply", "steady-hex",
                             "steady-grouping", "steady-mixed-locale"}) {
        const Finished run = run_program({ORVIX_ALLOCATION_HOST_PATH, path, "0"});
        ASSERT_EQ(0, run.exit_status) << path << "\n" << run.out << run.err;
        EXPECT_EQ(0, allocations_reported(run.out)) << path;
    }
}

}  // namespace
}  // namespace orvix::testing
