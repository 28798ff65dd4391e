// orvix-service as a separate process: its replies, its modes and its stop.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include "support/test_sockets.h"
#include "tools/child_process.h"
#include "tools/raw_client.h"

namespace orvix::testing {
namespace {

struct ReplyCase {
    const char* name;
    std::vector<std::string> options;
    std::string request;
    std::string reply;
};

class ServiceReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ServiceReplies, AnswerWithoutWaitingForTheEndOfTheStream) {
    const ReplyCase& c = GetParam();
    RunningService service(c.options);
    RawClient client(service.port());
    client.send_text(c.request);  // and no half-close, as the library does
    EXPECT_EQ(c.reply, client.receive_all());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ServiceReplies,
    ::testing::Values(
        ReplyCase{"greets_an_initialisation", {}, "7|!orvix_init", "OK 7"},
        ReplyCase{"greets_with_the_id_as_sent", {}, "-2147483648|!orvix_init", "OK -2147483648"},
        ReplyCase{"echoes_a_request", {}, "3|ping", "ping"},
        ReplyCase{"echoes_everything_after_the_first_separator", {}, "0|a|b", "a|b"},
        ReplyCase{"echoes_an_empty_request_as_nothing", {}, "0|", ""},
        ReplyCase{"refuses_a_text_without_an_id", {}, "hello", "ERR no client id"},
        ReplyCase{"fixed_reply", {"--reply", "fixed"}, "1|anything", "fixed"},
        ReplyCase{"delayed_reply", {"--delay", "50"}, "1|late", "late"},
        ReplyCase{"split_reply_arrives_whole_in_the_end", {"--split", "50"}, "1|abcdef",
                  "abcdef"},
        ReplyCase{"close_without_reply", {"--close"}, "1|x", ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ServiceModes, SplitReplyComesInTwoParts) {
    RunningService service({"--split", "400"});
    RawClient client(service.port());
    client.send_text("0|first-second");
    EXPECT_EQ("first-", client.receive_once());
    EXPECT_EQ("second", client.receive_all());
}

TEST(ServiceModes, ServesConnectionsConcurrently) {
    RunningService service;
    RawClient silent(service.port());  // connected, has sent nothing yet
    RawClient busy(service.port());
    busy.send_text("2|not blocked");
    EXPECT_EQ("not blocked", busy.receive_all());
    silent.send_text("1|late");
    EXPECT_EQ("late", silent.receive_all());
}

TEST(ServiceModes, ListensOnTheNamedPort) {
    // A port the test holds; the service may listen on it beside the held
    // socket, since both bind it with SO_REUSEADDR.
    const RefusingLoopbackPort held;
    const int port = held.port();
    RunningService service({"--port", std::to_string(port)});
    EXPECT_EQ(port, service.port());
    RawClient client(port);
    client.send_text("0|here");
    EXPECT_EQ("here", client.receive_all());
}

class ServiceStop : public ::testing::TestWithParam<int> {};

TEST_P(ServiceStop, ExitsCleanlyAfterFinishingTheRequestInFlight) {
    RunningService service({"--delay", "1000"});
    RawClient client(service.port());
    client.send_text("0|in flight");
    // Give the service time to take the request before the signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, service.stop(GetParam()));
    EXPECT_EQ("in flight", client.receive_all());
}

TEST_P(ServiceStop, ExitsCleanlyWhenIdle) {
    RunningService service;
    EXPECT_EQ(0, service.stop(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

struct BadCommandCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

class ServiceCommandLine : public ::testing::TestWithParam<BadCommandCase> {};

TEST_P(ServiceCommandLine, IsRefusedWithStatusTwo) {
    std::vector<std::string> argv{ORVIX_SERVICE_PATH};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const Finished finished = run_program(argv);
    EXPECT_EQ(2, finished.exit_status);
    EXPECT_NE(std::string::npos, finished.err.find(GetParam().message)) << finished.err;
    EXPECT_EQ("", finished.out);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ServiceCommandLine,
    ::testing::Values(
        BadCommandCase{"port_out_of_range", {"--port", "65536"}, "bad port: 65536"},
        BadCommandCase{"port_not_a_number", {"--port", "eighty"}, "bad port: eighty"},
        BadCommandCase{"missing_value", {"--delay"}, "--delay needs a value"},
        BadCommandCase{"negative_delay", {"--delay", "-5"}, "bad milliseconds for --delay"},
        BadCommandCase{"close_with_reply", {"--close", "--reply", "x"}, "--close sends no reply"},
        BadCommandCase{"unknown_option", {"--verbose"}, "unknown option: --verbose"}),
    [](const ::testing::TestParamInfo<BadCommandCase>& info) {
        return std::string(info.param.name);
    });

TEST(ServiceCommandLine, HelpDescribesTheModes) {
    const Finished finished = run_program({ORVIX_SERVICE_PATH, "--help"});
    EXPECT_EQ(0, finished.exit_status);
    for (const char* option : {"--port", "--reply", "--delay", "--close", "--split"}) {
        EXPECT_NE(std::string::npos, finished.out.find(option)) << option;
    }
}

}  // namespace
}  // namespace orvix::testing
