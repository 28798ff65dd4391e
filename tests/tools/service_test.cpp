// orvix-service as a separate process: its replies, its modes and its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "build_revision.h"
#include "orvixlib.h"
#include "support/test_sockets.h"
#include "tools/child_process.h"
#include "tools/raw_client.h"
#include "tools/standard_error_pipe.h"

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

// A port another program listens on is refused with the way out.
TEST(ServiceModes, APortInUseIsRefusedWithAHint) {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listening, 1));
    socklen_t length = sizeof address;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const Finished finished = run_program({ORVIX_SERVICE_PATH, "--port", port});
    ::close(listening);
    EXPECT_EQ(1, finished.exit_status);
    EXPECT_NE(std::string::npos, finished.err.find("cannot listen on 127.0.0.1:" + port +
                                                   ": Address already in use (--port 0 picks a free port)"))
        << finished.err;
}

// --- Stopping ---------------------------------------------------------------

class ServiceStop : public ::testing::TestWithParam<int> {};

TEST_P(ServiceStop, ExitsCleanlyWhenIdle) {
    RunningService service;
    EXPECT_EQ(0, service.stop(GetParam()));
}

// The request is in flight once its first half has arrived.
TEST_P(ServiceStop, FinishesTheRequestInFlight) {
    RunningService service({"--split", "300"});
    RawClient client(service.port());
    client.send_text("0|in flight");
    EXPECT_EQ("in f", client.receive_once());
    service.signal(GetParam());
    EXPECT_EQ("light", client.receive_all());
    EXPECT_EQ(0, service.wait_at_most(10));
}

TEST_P(ServiceStop, DoesNotWaitForAConnectionThatSentNothing) {
#if defined(__SANITIZE_THREAD__)
    // Under GCC 12's ThreadSanitizer the service at times never runs its
    // handler for a signal that comes right after a connection (about one
    // run in three here; never in 60 runs without it). The stop with a
    // request in flight and with a second signal still run under it.
    GTEST_SKIP() << "a signal's handler is at times lost under ThreadSanitizer";
#endif
    RunningService service({"--idle-timeout", "0"});
    RawClient silent(service.port());
    service.signal(GetParam());
    EXPECT_EQ(0, service.wait_at_most(10)) << "the stop waited for a silent connection";
    EXPECT_EQ("", silent.receive_all());
}

// SIGHUP too: a terminal that closes stops its service as Ctrl+C does.
INSTANTIATE_TEST_SUITE_P(Signals, ServiceStop, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

TEST(ServiceStop, ASecondSignalEndsTheRequestsInFlightAtOnce) {
    StandardErrorPipe log;
    RunningService service({"--split", "600000", "--grace", "600"},
                           ServiceLaunch{0, log.give_writer()});
    RawClient client(service.port());
    client.send_text("0|in flight");
    EXPECT_EQ("in f", client.receive_once());
    bool stopping = false;
    for (int sent = 0; sent < stop_signal_attempts && !stopping; ++sent) {
        service.signal(SIGTERM);
        stopping = log.read_until("stopping", 5);
    }
    ASSERT_TRUE(stopping);
    service.signal(SIGINT);
    EXPECT_EQ(0, service.wait_at_most(10)) << "the second signal did not end the grace period";
    EXPECT_EQ("", client.receive_all());
}

// --- Large requests ----------------------------------------------------------

class LargeRequest : public ::testing::TestWithParam<std::size_t> {};

// Loopback delivers such a send in pieces; the service answers what it has
// read and must not reset the connection over the rest, which would destroy
// the reply before the client reads it.
TEST_P(LargeRequest, IsAnsweredWithoutAReset) {
    const std::size_t size = GetParam();
    RunningService service;
    const std::string request = "0|" + std::string(size - 2, 'a');
    int resets = 0;
    constexpr int tries = 300;
    for (int i = 0; i < tries; ++i) {
        RawClient client(service.port());
        client.send_text(request);
        const std::optional<std::string> reply = client.receive_all_unless_reset();
        if (!reply) {
            ++resets;
            continue;
        }
        // What the first read brought, echoed.
        ASSERT_FALSE(reply->empty()) << "try " << i;
        ASSERT_EQ(std::string(reply->size(), 'a'), *reply) << "try " << i;
    }
    EXPECT_EQ(0, resets) << "of " << tries << " tries of " << size << " bytes";
    EXPECT_EQ(0, service.stop(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeRequest,
                         ::testing::Values(std::size_t{32768}, std::size_t{40000},
                                           std::size_t{65483}, std::size_t{65536}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param) + "_bytes";
                         });

// --- Limits ---------------------------------------------------------------------

TEST(ServiceLimits, ClosesAConnectionThatSendsNothing) {
    RunningService service({"--idle-timeout", "1"});
    RawClient silent(service.port());
    EXPECT_EQ("", silent.receive_all());
    RawClient client(service.port());
    client.send_text("0|still serving");
    EXPECT_EQ("still serving", client.receive_all());
}

// The processor time a process has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stol(field);
        if (i == 15) system = std::stol(field);
    }
    return user + system;
}

// A line of /proc/PID/status, such as "Threads", as a number.
long status_value(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// Under a descriptor limit of 100 the service keeps 32 for itself; a
// proxy's connection may hold a second socket, to the real service, so the
// cap leaves room for it.
TEST(ServiceLimits, TheCapCountsAProxysSecondSocket) {
    const RefusingLoopbackPort real;  // never reached
    for (const auto& [arguments, said] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "serving at most 68 connections at once"},
             {{"--forward", std::to_string(real.port())}, "serving at most 34 connections at once"}}) {
        StandardErrorPipe log;
        RunningService service(arguments, ServiceLaunch{100, log.give_writer()});
        EXPECT_TRUE(log.read_until(said)) << said;
        EXPECT_EQ(0, service.stop(SIGTERM));
    }
}

TEST(ServiceLimits, IdleConnectionsBeyondTheDescriptorLimitNeitherStarveNorSpin) {
    RunningService service({"--idle-timeout", "1"}, ServiceLaunch{64, -1});
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawClient>(service.port()));
    RawClient client(service.port());
    client.send_text("0|served in the end");
    EXPECT_EQ("served in the end", client.receive_all());
    // Waiting while the idle connections time out in turns takes a few
    // seconds; an accept loop spinning on a full descriptor table would
    // have used all of them.
    EXPECT_LT(cpu_ticks(service.pid()), ::sysconf(_SC_CLK_TCK) / 2);
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// A service that was stopped (SIGSTOP) for longer than its idle time-out,
// while clients sent their requests, answers them once it goes on: a
// connection with bytes waiting is never closed as idle.
TEST(ServiceLimits, AnswersWhatArrivedWhileItStood) {
    RunningService service({"--idle-timeout", "1"});
    std::vector<std::unique_ptr<RawClient>> clients;
    // More than one turn of the event loop takes (128 events), so that the
    // idle sweep comes due between the turns that see the requests.
    for (int i = 0; i < 250; ++i) clients.push_back(std::make_unique<RawClient>(service.port()));
    // Connections are accepted in order: once a later one is answered, all
    // of these were accepted, and their idle clocks run.
    {
        RawClient marker(service.port());
        marker.send_text("0|marker");
        ASSERT_EQ("marker", marker.receive_all());
    }
    // The stall itself is the case, so it is timed: the sweep's timer comes
    // due first, the requests arrive after it, and the connections are
    // older than the idle time-out when the service goes on.
    service.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (std::size_t i = 0; i < clients.size(); ++i) clients[i]->send_text("0|sent " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    service.signal(SIGCONT);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ("sent " + std::to_string(i), clients[i]->receive_all()) << "client " << i;
    }
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// At the connection cap, clients that connect and send nothing, again as
// soon as they are closed, must not make a normal client wait out their
// idle time-out: the longest-silent connection makes room.
TEST(ServiceLimits, SilentClientsThatReconnectDoNotCrowdOutANormalOne) {
    RunningService service({"--max-connections", "8", "--idle-timeout", "60"});
    const int port = service.port();
    // A silent client connects only while the service surely listens: once
    // it has stopped, the port may be another test's.
    std::shared_mutex listening;
    bool done = false;
    std::vector<std::thread> silent;
    for (int t = 0; t < 32; ++t) {
        silent.emplace_back([port, &done, &listening] {
            for (;;) {
                std::optional<RawClient> client;
                {
                    const std::shared_lock<std::shared_mutex> still(listening);
                    if (done) return;
                    try {
                        client.emplace(port);
                    } catch (const std::exception&) {
                        return;
                    }
                }
                try {
                    client->receive_all();  // until the service closes it
                } catch (const std::exception&) {
                    return;  // the service has stopped
                }
            }
        });
    }
    {
        RawClient normal(port);
        normal.give_up_receiving_after(20);
        normal.send_text("0|normal");
        EXPECT_EQ("normal", normal.receive_all()) << "not served before the silent ones' time-out";
    }
    {
        const std::unique_lock<std::shared_mutex> stopping(listening);
        done = true;
    }
    EXPECT_EQ(0, service.stop(SIGTERM));  // closes the silent ones still open
    for (std::thread& thread : silent) thread.join();
}

// With stderr never read and requests whose log lines are large (texts
// logged whole, each byte 0x01 written as four characters, in the request
// and in the reply),
// the queue of lines stays within its bytes, and its memory goes back once
// stderr is read again.
TEST(ServiceLog, LargeLinesOnAnUnreadStandardErrorKeepMemoryBounded) {
    StandardErrorPipe log;
    RunningService service({"--log-whole-texts"}, ServiceLaunch{0, log.give_writer()});
    const long resident_at_start = status_value(service.pid(), "VmRSS");
    const std::string data(32000, '\x01');
    for (int i = 0; i < 1500; ++i) {
        RawClient client(service.port());
        client.send_text("0|" + data);
        ASSERT_EQ(data, client.receive_all()) << "request " << i;
    }
    EXPECT_TRUE(log.read_until("log lines dropped: the log's writer fell behind standard error"));
    // Once read again, a small line after the drop comes through: the queue drained.
    {
        RawClient client(service.port());
        client.send_text("0|after the drain");
        ASSERT_EQ("after the drain", client.receive_all());
    }
    EXPECT_TRUE(log.read_until("\"after the drain\""));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(ORVIX_TEST_EMULATOR)
    // Sanitizers keep freed memory for their own checks, and an emulator's
    // own memory counts in the service's.
    const long peak = status_value(service.pid(), "VmHWM");
    const long resident_after = status_value(service.pid(), "VmRSS");
    EXPECT_LT(peak, resident_at_start + 24 * 1024) << "kB at the peak";
    EXPECT_LT(resident_after, resident_at_start + 8 * 1024) << "kB once drained";
#else
    static_cast<void>(resident_at_start);
#endif
    service.signal(SIGTERM);
    EXPECT_EQ(0, service.wait_at_most(10));
}

TEST(ServiceLog, AStandardErrorNobodyReadsNeitherStopsNorGrowsTheService) {
    StandardErrorPipe log;
    RunningService service({"--log-whole-texts"}, ServiceLaunch{0, log.give_writer()});
    // More lines than the pipe and the service's queue hold together: with
    // nobody reading, each answer must still come.
    const std::string data(1000, 'x');
    for (int i = 0; i < 1500; ++i) {
        RawClient client(service.port());
        client.send_text("0|" + data);
        ASSERT_EQ(data, client.receive_all()) << "request " << i;
    }
    EXPECT_LE(status_value(service.pid(), "Threads"), 3);
    // Once read again, the log says what it could not keep.
    EXPECT_TRUE(log.read_until("log lines dropped: the log's writer fell behind standard error"));

    log.close_reader();  // the reader goes away: lines are lost, service stays
    for (int i = 0; i < 20; ++i) {
        RawClient client(service.port());
        client.send_text("0|after");
        ASSERT_EQ("after", client.receive_all());
    }
    service.signal(SIGTERM);
    EXPECT_EQ(0, service.wait_at_most(10));
}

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
        BadCommandCase{"negative_idle_timeout", {"--idle-timeout", "-1"},
                       "bad seconds for --idle-timeout"},
        BadCommandCase{"no_connections", {"--max-connections", "0"}, "bad connection count"},
        BadCommandCase{"forward_with_reply", {"--forward", "40000", "--reply", "x"},
                       "--forward answers with the real service's reply"},
        BadCommandCase{"forward_port_zero", {"--forward", "0"}, "bad port for --forward: 0"},
        BadCommandCase{"unknown_option", {"--verbose"}, "unknown option: --verbose"}),
    [](const ::testing::TestParamInfo<BadCommandCase>& info) {
        return std::string(info.param.name);
    });

TEST(ServiceCommandLine, AnswersVersionWithTheHeadersVersion) {
    const Finished finished = run_program({ORVIX_SERVICE_PATH, "--version"});
    EXPECT_EQ(0, finished.exit_status);
    EXPECT_EQ("orvix-service " + std::to_string(ORVIX_VERSION_MAJOR) + "." +
                  std::to_string(ORVIX_VERSION_MINOR) + "." + std::to_string(ORVIX_VERSION_PATCH) +
                  ORVIX_BUILD_REVISION "\n",
              finished.out);
}

TEST(ServiceCommandLine, ABadOptionGetsTheUsageLineNotTheWholeHelp) {
    const Finished finished = run_program({ORVIX_SERVICE_PATH, "--verbose"});
    EXPECT_EQ(2, finished.exit_status);
    EXPECT_NE(std::string::npos, finished.err.find("usage: orvix-service")) << finished.err;
    EXPECT_NE(std::string::npos, finished.err.find("try 'orvix-service --help'")) << finished.err;
    EXPECT_EQ(std::string::npos, finished.err.find("--idle-timeout S ")) << finished.err;
}

TEST(ServiceCommandLine, HelpDescribesTheModes) {
    const Finished finished = run_program({ORVIX_SERVICE_PATH, "--help"});
    EXPECT_EQ(0, finished.exit_status);
    for (const char* option : {"--port", "--reply", "--delay", "--close", "--split",
                               "--idle-timeout", "--max-connections", "--grace",
                               "--log-whole-texts", "--script", "--record", "--forward"}) {
        EXPECT_NE(std::string::npos, finished.out.find(option)) << option;
    }
}

}  // namespace
}  // namespace orvix::testing
