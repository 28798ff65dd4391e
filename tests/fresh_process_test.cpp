// A process whose library has never been initialised: every request is
// refused. Kept in its own program so that no other test has set a port.
#include <gtest/gtest.h>

#include "orvixlib.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"

namespace orvix::testing {
namespace {

TEST(FreshProcess, RequestBeforeAnyInitializationIsRefused) {
    ReplyBuffer buffer(16);
    StdoutCapture capture;
    const std::int32_t result = request_id(1, "early", 0, buffer.data(), &buffer.size);
    const std::vector<std::string> log = summarize(capture.finish());

    EXPECT_EQ(ORVIX_REFUSED, result);
    EXPECT_EQ(16, buffer.size);
    EXPECT_TRUE(buffer.untouched());
    const std::vector<std::string> expected{"D Performing external request",
                                            "E Argument error: port == 0"};
    EXPECT_EQ(expected, log);
}

}  // namespace
}  // namespace orvix::testing
