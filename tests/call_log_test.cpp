// The log lines each call writes, as a host's standard output shows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"
#include "support/time_zone.h"
#include "support/test_sockets.h"

namespace orvix::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs `call` with standard output captured and returns its log, summarized.
Lines log_of(const std::function<void()>& call) {
    // The capture must stand before the call runs, and finish() has to come after it. The summary
    // form is a level letter, a space and the message, so expectations need no timestamps.
    StdoutCapture capture;
    call();
    return summarize(capture.finish());
}

// A successful exchange logs these five lines in this order, between the line that announces the
// call and the "Response: " line. A failing one stops partway, so tests of failures compare
// against a leading part of the list.
const Lines exchange_stages{"D Initializing socket", "D Connecting to remote server",
                            "D Sending request", "D Receiving response", "D Cleaning up"};

Lines concat(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Points the library at `port` without logging into the test's capture.
void initialize_quietly(std::int32_t port) {
    ReplyBuffer buffer;
    log_of([&] { initialize(port, buffer.data(), &buffer.size); });
}

TEST(CallLog, InitializationAnnouncesTheClientThenEachStage) {
    FakeService service(ScriptedReply::bytes("OK 7"));
    ReplyBuffer buffer;
    const Lines log = log_of([&] { initialize_id(7, service.port(), buffer.data(), &buffer.size); });

    Lines expected{"I Initializing OrvixLib #7 on port " + std::to_string(service.port())};
    expected = concat(expected, exchange_stages);
    expected.push_back("D Response: OK 7");
    EXPECT_EQ(expected, log);
}

TEST(CallLog, RequestAnnouncesItselfWithoutIdOrData) {
    FakeService service(ScriptedReply::bytes("done"));
    initialize_quietly(service.port());
    ReplyBuffer buffer;
    const Lines log = log_of([&] { request_id(5, "secret data", 0, buffer.data(), &buffer.size); });

    Lines expected = concat({"D Performing external request"}, exchange_stages);
    expected.push_back("D Response: done");
    EXPECT_EQ(expected, log);
}

TEST(CallLog, InfoLineShowsTheWholeSignedPort) {
    // Ports beyond 16 bits whose low 16 bits are the fixture's: the line
    // shows the whole number while the call connects to the fixture.
    FakeService service;
    const std::int32_t port = service.port();
    // With the fixture on port 40000 the values are 105536, -25536 and 0. The first two have 40000
    // in their low 16 bits and so reach the fixture; 0 is refused after its Info line, which is
    // why it is logged but adds no request to the count below.
    for (std::int32_t stored : {65536 + port, -65536 + port, 0}) {
        ReplyBuffer buffer;
        const Lines log = log_of([&] { initialize_id(-5, stored, buffer.data(), &buffer.size); });
        ASSERT_FALSE(log.empty());
        EXPECT_EQ("I Initializing OrvixLib #-5 on port " + std::to_string(stored), log.front());
    }
    EXPECT_EQ(2u, service.requests().size()) << "the calls did not reach the fixture";
}

struct RefusalCase {
    const char* name;
    std::function<void(ReplyBuffer&)> call;
    Lines expected;
};

class RefusalLog : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalLog, EndsWithItsErrorLine) {
    FakeService service;
    // The library keeps the port between calls and some cases set it to 0, so each case starts
    // from a port that works. A refusal then comes from what the case itself does.
    initialize_quietly(service.port());
    ReplyBuffer buffer;
    EXPECT_EQ(GetParam().expected, log_of([&] { GetParam().call(buffer); }));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalLog,
    ::testing::Values(
        RefusalCase{"port_zero",
                    [](ReplyBuffer& b) { initialize(0, b.data(), &b.size); },
                    {"I Initializing OrvixLib #0 on port 0", "E Argument error: port == 0"}},
        RefusalCase{"request_after_port_zero",
                    [](ReplyBuffer& b) {
                        // The refused initialisation still stores 0, so the request that follows
                        // is refused for the port as well. Both calls run in one capture, which
                        // gives four expected lines.
                        initialize(0, b.data(), &b.size);
                        request("x", 0, b.data(), &b.size);
                    },
                    {"I Initializing OrvixLib #0 on port 0", "E Argument error: port == 0",
                     "D Performing external request", "E Argument error: port == 0"}},
        RefusalCase{"null_response",
                    [](ReplyBuffer& b) { request("x", 0, nullptr, &b.size); },
                    {"D Performing external request", "E Argument error: response == NULL"}},
        RefusalCase{"null_response_size",
                    [](ReplyBuffer& b) { request("x", 0, b.data(), nullptr); },
                    {"D Performing external request", "E Argument error: response_size == NULL"}},
        RefusalCase{"negative_response_size",
                    [](ReplyBuffer& b) {
                        std::int32_t size = -3;
                        request("x", 0, b.data(), &size);
                    },
                    {"D Performing external request", "E Argument error: *response_size < 0"}},
        RefusalCase{"null_data",
                    [](ReplyBuffer& b) { request(nullptr, 0, b.data(), &b.size); },
                    {"D Performing external request", "E Argument error: data == NULL"}},
        RefusalCase{"data_too_long",
                    [](ReplyBuffer& b) {
                        // This is over the limit before the id and the separator are counted, so
                        // it is refused whatever the id. The string must outlive the call, as
                        // request takes a bare pointer into it.
                        const std::string data(ORVIX_REQUEST_TEXT_LIMIT + 1, 'z');
                        request(data.c_str(), 0, b.data(), &b.size);
                    },
                    {"D Performing external request",
                     "E Argument error: request text longer than 16383 bytes"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(CallLog, FailedConnectStopsAfterItsStage) {
    const RefusingLoopbackPort refusing;
    const std::uint16_t port = refusing.port();
    ReplyBuffer buffer;
    const Lines log = log_of([&] { initialize(port, buffer.data(), &buffer.size); });
    // A failed connect adds no Error line and no "Cleaning up" line: the log just ends with the
    // stage that was under way.
    const Lines expected{"I Initializing OrvixLib #0 on port " + std::to_string(port),
                         "D Initializing socket", "D Connecting to remote server"};
    EXPECT_EQ(expected, log);
}

TEST(CallLog, FailedReceiveStopsAfterItsStage) {
    FakeService service(ScriptedReply::reset());
    initialize_quietly(service.port());
    // Wine at times hands the reset to recv as an orderly close: there the
    // call is repeated until its receive really fails.
    const int attempts = running_under_wine() ? 20 : 1;
    std::int32_t result = ORVIX_OK;
    Lines log;
    // Starting from ORVIX_OK lets the loop run at least once, and it ends at the first real
    // failure. The log is overwritten on each pass, so what is compared below belongs to the last
    // attempt alone.
    for (int attempt = 0; attempt < attempts && result != ORVIX_FAILED; ++attempt) {
        ReplyBuffer buffer;
        log = log_of([&] { result = request("x", 0, buffer.data(), &buffer.size); });
    }
    ASSERT_EQ(ORVIX_FAILED, result);
    const Lines expected = concat({"D Performing external request"},
                                  Lines(exchange_stages.begin(), exchange_stages.end() - 1));
    EXPECT_EQ(expected, log);
}

struct ResponseLineCase {
    const char* name;
    std::string reply;
    std::string logged;
};

class ResponseLine : public ::testing::TestWithParam<ResponseLineCase> {};

TEST_P(ResponseLine, ShowsTheReplyUpToItsFirstZeroByteAndWithinTheLineBound) {
    const ResponseLineCase& c = GetParam();
    FakeService service(ScriptedReply::bytes(c.reply));
    initialize_quietly(service.port());
    // The buffer has exactly the reply's size, so the reply is delivered whole even where its log
    // line is cut.
    ReplyBuffer buffer(static_cast<std::int32_t>(c.reply.size()));
    // The raw text is needed here for the check of the final newline, so the capture is used
    // directly. The result is checked only after finish(), because a failure message printed
    // earlier would land in the capture.
    StdoutCapture capture;
    const std::int32_t result = request("x", 0, buffer.data(), &buffer.size);
    const std::string captured = capture.finish();
    ASSERT_EQ(ORVIX_OK, result);

    EXPECT_EQ(c.reply, buffer.reply()) << "the log's bound must not touch the reply";
    const std::vector<std::string> lines = split_lines(captured);
    ASSERT_FALSE(lines.empty());
    const auto last = parse_line(lines.back());
    ASSERT_TRUE(last.has_value()) << lines.back().substr(0, 80);
    EXPECT_EQ('D', last->level);
    EXPECT_EQ(c.logged, last->message);
    // A line cut at the bound must still end with its newline, or the next line would run on from
    // it.
    EXPECT_EQ('\n', captured.back());
}

// The most reply bytes a "Response: " line shows whole.
constexpr std::size_t longest_logged_reply = log_message_limit - (sizeof "Response: " - 1);

// The reply with a zero byte needs its length of 12 given, or the string would stop at "before".
// The last two cases expect the same line: a reply that just fits and one of 6000 bytes both show
// the same number of r's.
INSTANTIATE_TEST_SUITE_P(
    Replies, ResponseLine,
    ::testing::Values(
        ResponseLineCase{"empty", "", "Response: "},
        ResponseLineCase{"percent_signs_unchanged", "100%s %i %%", "Response: 100%s %i %%"},
        ResponseLineCase{"zero_byte_inside", std::string("before\0after", 12), "Response: before"},
        ResponseLineCase{"longest_that_fits", std::string(longest_logged_reply, 'r'),
                         "Response: " + std::string(longest_logged_reply, 'r')},
        ResponseLineCase{"over_long_is_cut", std::string(6000, 'r'),
                         "Response: " + std::string(longest_logged_reply, 'r')}),
    [](const ::testing::TestParamInfo<ResponseLineCase>& info) {
        return std::string(info.param.name);
    });

// --- The timestamp ----------------------------------------------------------

std::string stamp_of(std::time_t when, bool local) {
    std::tm broken_down{};
#if defined(_WIN32)
    // The two platforms take these arguments in opposite order, and both fill the caller's
    // structure, so no static buffer is shared with other threads.
    local ? localtime_s(&broken_down, &when) : gmtime_s(&broken_down, &when);
#else
    local ? localtime_r(&when, &broken_down) : gmtime_r(&when, &broken_down);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y / %H:%M:%S", &broken_down);
    return text;
}

// The whole program runs ten hours east of UTC, so local time and UTC
// differ, from before its first line: no line of any zone but this one is
// ever kept by the log. (A change of zone during a run shows from the next
// second; the stamp cache's own test proves that.)
const bool zone_set_before_any_line = [] {
    // In this notation the sign counts westward, so -10 is ten hours ahead of UTC. The initialiser
    // of a namespace-scope constant runs it before the tests start.
    set_time_zone("ORV-10");
    return true;
}();

TEST(CallLog, TimestampIsTheLocalTimeOfTheLine) {
    ASSERT_TRUE(zone_set_before_any_line);
    ReplyBuffer buffer;
    // The two readings bracket the call, so a line's stamp must belong to a second from before to
    // after, even if the clock ticks over during the call.
    const std::time_t before = std::time(nullptr);
    StdoutCapture capture;
    initialize(0, buffer.data(), &buffer.size);
    const std::string captured = capture.finish();
    const std::time_t after = std::time(nullptr);

    std::set<std::string> local_stamps;
    for (std::time_t t = before; t <= after; ++t) local_stamps.insert(stamp_of(t, true));
    // Were local time equal to UTC, the check below could not tell which of them the log used.
    ASSERT_NE(stamp_of(before, true), stamp_of(before, false));
    const std::vector<std::string> lines = split_lines(captured);
    // The refusal's Info and Error lines: a test that found no line proves nothing.
    ASSERT_EQ(2u, lines.size()) << captured;
    for (const std::string& line : lines) {
        const auto parsed = parse_line(line);
        ASSERT_TRUE(parsed.has_value()) << line;
        EXPECT_EQ(1u, local_stamps.count(parsed->stamp)) << "not local time: " << line;
    }
}

// --- Concurrent calls -------------------------------------------------------

TEST(CallLog, LinesOfConcurrentCallsStayWhole) {
    constexpr int threads = 8;
    constexpr int calls_per_thread = 40;
    FakeService service(ScriptedReply::bytes(std::string(300, 'c')));
    initialize_quietly(service.port());

    StdoutCapture capture;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([] {
            for (int i = 0; i < calls_per_thread; ++i) {
                // Each call has its own buffer because the library writes both the reply and its
                // size. At 512 bytes it holds the 300-byte reply whole, so the expected Response
                // line is the same for all calls.
                ReplyBuffer buffer(512);
                request("concurrent", 0, buffer.data(), &buffer.size);
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    const Lines log = summarize(capture.finish());

    // Each call logs seven lines, so 8 threads with 40 calls each give 2240. Lines of different
    // calls may interleave, so order is not compared; a torn or merged line would match none of
    // the known ones.
    ASSERT_EQ(static_cast<std::size_t>(threads * calls_per_thread * 7), log.size());
    const std::set<std::string> known{"D Performing external request",
                                      "D Initializing socket",
                                      "D Connecting to remote server",
                                      "D Sending request",
                                      "D Receiving response",
                                      "D Cleaning up",
                                      "D Response: " + std::string(300, 'c')};
    for (const std::string& line : log) EXPECT_EQ(1u, known.count(line)) << line;
}

}  // namespace
}  // namespace orvix::testing
