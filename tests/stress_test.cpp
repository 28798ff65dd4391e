// The library under load: many threads at once while the port changes, and
// many calls without losing a descriptor.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"
#include "support/test_sockets.h"

namespace orvix::testing {
namespace {

// Counts the entries of /proc/self/fd, so it needs Linux. The directory walk holds a descriptor of
// its own while it counts; both counts in a comparison include it, so it cancels out.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Sixteen callers send texts that differ in every call, so a reply delivered to the wrong call
// shows up as a mismatch. Both services echo, so it makes no difference which port a call happened
// to use.
TEST(Stress, ConcurrentCallsGetTheirOwnRepliesWhileThePortChanges) {
    constexpr int threads = 16;
    constexpr int calls_per_thread = 500;
    FakeService first(ScriptedReply::echo());
    FakeService second(ScriptedReply::echo());
    StdoutCapture capture;
    ReplyBuffer init;
    initialize(first.port(), init.data(), &init.size);

    std::atomic<int> callers_done{0};
    std::atomic<int> wrong_replies{0};
    std::atomic<int> failed_calls{0};
    std::thread switcher([&] {
        // Runs for as long as a caller is still working. Round 0 picks the second service because
        // the first is already set, so each round changes the port.
        for (int round = 0; callers_done < threads; ++round) {
            ReplyBuffer buffer;
            const std::uint16_t port = round % 2 == 0 ? second.port() : first.port();
            if (initialize_id(-1, port, buffer.data(), &buffer.size) != ORVIX_OK) ++failed_calls;
        }
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < calls_per_thread; ++i) {
                const std::string data = "thread " + std::to_string(t) + " call " + std::to_string(i);
                // The longest text, "thread 15 call 499", has 18 characters, so 64 leaves room and
                // a shortened reply is not the test's own doing.
                ReplyBuffer buffer(64);
                if (request_id(t, data.c_str(), 0, buffer.data(), &buffer.size) != ORVIX_OK) {
                    ++failed_calls;
                } else if (buffer.reply() != data) {
                    ++wrong_replies;
                }
            }
            ++callers_done;
        });
    }
    // The callers must be joined first: their last increment of callers_done is what ends the
    // switcher's loop.
    for (std::thread& caller : callers) caller.join();
    switcher.join();
    const std::string log = capture.finish();

    EXPECT_EQ(0, failed_calls.load());
    EXPECT_EQ(0, wrong_replies.load());
    const std::vector<std::string> lines = split_lines(log);
    // Only a lower bound, from 16 * 500 = 8000 calls, because the switcher logs a number of lines
    // that depends on timing.
    EXPECT_GE(lines.size(), threads * calls_per_thread * lines_of_a_successful_call);
    std::size_t malformed = 0;
    for (const std::string& line : lines) {
        if (!parse_line(line)) ++malformed;
    }
    EXPECT_EQ(0u, malformed) << "lines were cut or interleaved";
    // split_lines gives the same result with or without a final newline, so that is checked here.
    EXPECT_EQ('\n', log.back());
}

TEST(Stress, ManyCallsLeaveNoDescriptorBehind) {
    constexpr int calls = 10000;
    const RefusingLoopbackPort refusing;
    const std::uint16_t unused_port = refusing.port();
    // The refusing port lives across both counts, while the service and the capture are created
    // and destroyed between them. Only what the calls leave open can make the counts differ.
    const std::size_t before = open_descriptors();
    {
        FakeService service(ScriptedReply::bytes("fine"));
        StdoutCapture capture;
        int outcomes[3] = {0, 0, 0};  // successes, refusals, failures
        for (int i = 0; i < calls; ++i) {
            ReplyBuffer buffer(16);
            std::int32_t result;
            // Each kind of call runs 10000 / 5 = 2000 times. Cases 0 and 1 make the 4000
            // successes, 2 and 4 the 4000 refusals, and 3 the 2000 failures. Case 1 relies on case
            // 0 having just set the service's port.
            switch (i % 5) {
            case 0: result = initialize(service.port(), buffer.data(), &buffer.size); break;
            case 1: result = request("ok", 0, buffer.data(), &buffer.size); break;
            case 2: result = request(nullptr, 0, buffer.data(), &buffer.size); break;
            case 3: result = initialize(unused_port, buffer.data(), &buffer.size); break;
            default: result = initialize(0, buffer.data(), &buffer.size); break;
            }
            ++outcomes[result == ORVIX_OK ? 0 : result == ORVIX_REFUSED ? 1 : 2];
        }
        capture.finish();
        EXPECT_EQ(calls * 2 / 5, outcomes[0]);
        EXPECT_EQ(calls * 2 / 5, outcomes[1]);
        EXPECT_EQ(calls / 5, outcomes[2]);
    }
    EXPECT_EQ(before, open_descriptors());
}

}  // namespace
}  // namespace orvix::testing
