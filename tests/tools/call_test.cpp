// orvix-call as a user runs it: its options, messages, output and status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_revision.h"
#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/test_sockets.h"
#include "tools/child_process.h"

namespace orvix::testing {
namespace {

// Puts the path of orvix-call in front as argv[0] and hands the whole list to run_program, so a
// test names just what a user would type after the program's name. The vector is taken by value,
// so inserting into it leaves the caller's list, such as a test parameter's, unchanged.
Finished call(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ORVIX_CALL_PATH);
    return run_program(arguments);
}

// An empty part is found in every text, so an expectation built on one would hold for any output.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// With --id the result lines carry the names initialize_id and request_id; the runs without it,
// further down, expect initialize and request.
TEST(OrvixCall, RunsOneInitialisationThenOneRequestPerText) {
    RunningService service;
    const Finished finished =
        call({"--port", std::to_string(service.port()), "--id", "5", "one", "two words"});

    EXPECT_EQ(0, finished.exit_status) << finished.err;
    const std::string& out = finished.out;
    // The offsets found here serve twice: they show that each line is there, and comparing them
    // gives the order in which the lines were printed.
    const std::size_t init = out.find("initialize_id: result 0, reply 4 bytes \"OK 5\"\n");
    const std::size_t first = out.find("request_id: result 0, reply 3 bytes \"one\"\n");
    const std::size_t second = out.find("request_id: result 0, reply 9 bytes \"two words\"\n");
    // These must stop the test before the order is compared. npos is the largest size_t, so with a
    // missing second line "first < second" would still hold.
    ASSERT_NE(std::string::npos, init) << out;
    ASSERT_NE(std::string::npos, first) << out;
    ASSERT_NE(std::string::npos, second) << out;
    EXPECT_LT(init, first);
    EXPECT_LT(first, second);
    // The library's own log comes before each result line.
    EXPECT_LT(out.find("] Response: OK 5\n"), init);
    // No check for npos is needed here: a missing log line gives npos, which is not less than the
    // offset of the result line, and the expectation fails.
    EXPECT_LT(out.find("] Response: two words\n"), second);
}

// One run against a service started with `service_options`; `arguments`
// follow "--port N". Each expected line must appear in the output.
struct GoodCallCase {
    // Becomes the last part of the test's name, so GoogleTest needs it to be unique within the
    // suite and made of letters, digits and underscores.
    const char* name;
    std::vector<std::string> service_options;
    std::vector<std::string> arguments;
    // Each entry is looked for by itself anywhere in standard output, so the order of the entries
    // is not checked.
    std::vector<std::string> expected;
};

class OrvixCallRuns : public ::testing::TestWithParam<GoodCallCase> {};

TEST_P(OrvixCallRuns, WithStatusZeroAndItsResultLines) {
    // The service has to be up before the command line is built, because its port is known from
    // the running service alone.
    RunningService service(GetParam().service_options);
    std::vector<std::string> arguments{"--port", std::to_string(service.port())};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const Finished finished = call(arguments);
    EXPECT_EQ(0, finished.exit_status) << finished.err;
    // EXPECT rather than ASSERT lets one run report every missing line, not just the first.
    for (const std::string& line : GetParam().expected)
        EXPECT_TRUE(contains(finished.out, line)) << "no \"" << line << "\" in\n" << finished.out;
}

// The scripted reply is built with an explicit length of 4: the bytes are "a", 0x01, a newline and
// a backslash. The raw literal then expects the escapes spelled out as text, while the count stays
// at 4, the bytes before escaping. With --size 2 the reply "OK 0" comes back as its first two
// bytes, "OK". After "--" the word "--id" is sent as a text of 4 bytes instead of being read as an
// option.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OrvixCallRuns,
    ::testing::Values(
        GoodCallCase{"without_an_id_the_calls_for_id_0",
                     {},
                     {"x"},
                     {"initialize: result 0, reply 4 bytes \"OK 0\"",
                      "request: result 0, reply 1 byte \"x\""}},
        GoodCallCase{"unprintable_bytes_escaped",
                     {"--reply", std::string("a\x01\n\\", 4)},
                     {},
                     {R"(reply 4 bytes "a\x01\n\\")"}},
        GoodCallCase{"size_limits_the_reply",
                     {},
                     {"--size", "2"},
                     {"initialize: result 0, reply 2 bytes \"OK\""}},
        GoodCallCase{"texts_after_double_dash_sent_as_they_are",
                     {},
                     {"--", "--id"},
                     {"request: result 0, reply 4 bytes \"--id\""}}),
    [](const ::testing::TestParamInfo<GoodCallCase>& info) {
        return std::string(info.param.name);
    });

// A failed initialisation ends the run: the requests would fail the same way.
TEST(OrvixCall, AFailedInitialisationGivesStatusOneAndSendsNothingMore) {
    // Holding the port bound without listening makes the connection fail for certain; a port
    // merely believed free could be taken by another process meanwhile.
    const RefusingLoopbackPort refusing;
    const Finished finished = call({"--port", std::to_string(refusing.port()), "x"});
    EXPECT_EQ(1, finished.exit_status);
    EXPECT_TRUE(contains(finished.out, "initialize: result -1\n")) << finished.out;
    // The whole output is searched for the bare word, which rules out result lines of both request
    // and request_id.
    EXPECT_FALSE(contains(finished.out, "request")) << finished.out;
}

TEST(OrvixCall, AFailedRequestGivesStatusOne) {
    RunningService service;
    // A text longer than the library's request text holds is refused.
    const Finished finished =
        call({"--port", std::to_string(service.port()), std::string(20000, 'x')});
    // The initialisation gave 0, so this status comes from the request alone. Its result is 1,
    // unlike the -1 of a refused connection, and the newline right after it shows that no reply is
    // printed for a failed call.
    EXPECT_EQ(1, finished.exit_status);
    EXPECT_TRUE(contains(finished.out, "initialize: result 0")) << finished.out;
    EXPECT_TRUE(contains(finished.out, "request: result 1\n")) << finished.out;
}

// A reply that fills the buffer may have been cut, and orvix-call says so.
TEST(OrvixCall, AReplyThatFillsTheBufferIsSaidToBeCut) {
    // The initialisation's reply "OK 0" has 4 bytes, so a size of 2 is filled completely. The run
    // still counts as a success, and the notice goes to standard error.
    RunningService service;
    const Finished finished = call({"--port", std::to_string(service.port()), "--size", "2"});
    EXPECT_EQ(0, finished.exit_status);
    EXPECT_TRUE(contains(finished.err, "filled all 2 bytes of --size and may have been cut"))
        << finished.err;
}

TEST(OrvixCall, AFailedCallSaysWhereNothingListens) {
    const RefusingLoopbackPort refusing;
    const std::string port = std::to_string(refusing.port());
    const Finished finished = call({"--port", port, "x", "y"});
    EXPECT_FALSE(contains(finished.out, "request: result -1")) << finished.out;
    const std::string hint = "nothing listens on 127.0.0.1:" + port + "; is orvix-service running there?\n";
    EXPECT_TRUE(contains(finished.err, hint)) << finished.err;
    // The first and the last occurrence coincide when the hint is there once. They also coincide,
    // both npos, when it is absent, so this relies on the expectation before it.
    EXPECT_EQ(finished.err.find(hint), finished.err.rfind(hint)) << "said more than once";
}

// A service that takes the connection and resets it is there: orvix-call
// does not ask whether it runs.
TEST(OrvixCall, AFailedCallOnAServiceThatResetsSaysTheServiceEndedIt) {
    FakeService service(ScriptedReply::reset());
    const std::string port = std::to_string(service.port());
    const Finished finished = call({"--port", port});
    EXPECT_TRUE(contains(finished.out, "initialize: result -1")) << finished.out;
    EXPECT_TRUE(contains(finished.err, "the service on 127.0.0.1:" + port +
                                           " took the connection, then reset or closed it"))
        << finished.err;
    // "running there" is taken from the hint given when nothing listens; the two explanations must
    // not appear together.
    EXPECT_FALSE(contains(finished.err, "running there")) << finished.err;
}

// Help needs no --port and succeeds, whereas a refused command line gets its usage on standard
// error with status 2.
TEST(OrvixCall, HelpGoesToStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        const Finished finished = call({flag});
        EXPECT_EQ(0, finished.exit_status) << flag;
        EXPECT_TRUE(contains(finished.out, "usage: orvix-call --port N")) << flag << finished.out;
    }
}

TEST(OrvixCall, VersionTellsTheHeadersVersionAndTheLibraryItLoads) {
    const Finished finished = call({"--version"});
    EXPECT_EQ(0, finished.exit_status) << finished.err;
    // The revision follows the patch number with no separator added here, so ORVIX_BUILD_REVISION
    // has to bring its own if it needs one.
    const std::string version = std::to_string(ORVIX_VERSION_MAJOR) + "." +
                                std::to_string(ORVIX_VERSION_MINOR) + "." +
                                std::to_string(ORVIX_VERSION_PATCH) + ORVIX_BUILD_REVISION;
    EXPECT_TRUE(contains(finished.out, "orvix-call " + version + "\n")) << finished.out;
    // The leading slash asks for the absolute path of the library that was loaded, not the bare
    // name it was looked up by.
    EXPECT_TRUE(contains(finished.out, "library: /")) << finished.out;
    EXPECT_TRUE(contains(finished.out, "libOrvixLib.so.1\n")) << finished.out;
}

class OrvixCallOutput : public ::testing::TestWithParam<OutputTo> {};

// Calls that succeed, on an output that takes nothing: the run fails, and
// says why, as any Unix tool does.
TEST_P(OrvixCallOutput, ThatCannotBeWrittenFailsTheRun) {
    // Uses run_program directly because call() has no way to choose where standard output goes.
    RunningService service;
    const Finished finished =
        run_program({ORVIX_CALL_PATH, "--port", std::to_string(service.port()), "ping"}, {},
                    GetParam());
    EXPECT_EQ(1, finished.exit_status);
    EXPECT_TRUE(contains(finished.err, "orvix-call: cannot write to standard output")) << finished.err;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OrvixCallOutput,
                         ::testing::Values(OutputTo::Closed, OutputTo::Full),
                         [](const ::testing::TestParamInfo<OutputTo>& info) {
                             // Any value other than Closed is named "full", so a third one added
                             // to the list needs a name of its own here, or GoogleTest rejects the
                             // duplicate.
                             return std::string(info.param == OutputTo::Closed ? "closed" : "full");
                         });

// Unlike in GoodCallCase, the arguments are the complete command line: no port is put in front, so
// a case can leave it out or give a bad one.
struct BadCallCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

class OrvixCallRefuses : public ::testing::TestWithParam<BadCallCase> {};

// No service is started, since these runs are to end before any call is made. Status 2 tells a
// refused command line from a failed call, which gives 1.
TEST_P(OrvixCallRefuses, WithStatusTwoAndAMessage) {
    const Finished finished = call(GetParam().arguments);
    EXPECT_EQ(2, finished.exit_status);
    EXPECT_TRUE(contains(finished.err, GetParam().message)) << finished.err;
}

// The numeric cases sit just past the limits: 65536 is one above the largest port, and 2147483648
// one above the largest signed 32-bit value. "80x" shows that digits followed by something else
// are not read as 80. Where a case needs a port merely to get past that check, it passes 1.
// libm.so.6 is a library that loads but has no initialize, so it reaches the lookup that the
// missing file never gets to.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OrvixCallRefuses,
    ::testing::Values(
        BadCallCase{"no_port", {"text"}, "--port is required"},
        BadCallCase{"port_zero", {"--port", "0"}, "bad port: 0 (1 to 65535)"},
        BadCallCase{"port_too_large", {"--port", "65536"}, "bad port: 65536"},
        BadCallCase{"port_not_a_number", {"--port", "80x"}, "bad port: 80x"},
        BadCallCase{"port_without_value", {"--port"}, "--port needs a value"},
        BadCallCase{"id_too_large", {"--port", "1", "--id", "2147483648"}, "bad id: 2147483648"},
        BadCallCase{"negative_size", {"--port", "1", "--size", "-1"}, "bad size: -1"},
        BadCallCase{"unknown_option", {"--port", "1", "--verbose"}, "unknown option: --verbose"},
        BadCallCase{"a_text_that_looks_like_an_option", {"--port", "1", "-x"},
                    "unknown option: -x (put -- before texts that start with -)"},
        BadCallCase{"only_the_usage_line", {"--port", "1", "--verbose"},
                    "usage: orvix-call --port N [--id ID] [--size BYTES] [--library PATH] [--] "
                    "[TEXT ...]\ntry 'orvix-call --help' for more\n"},
        BadCallCase{"library_missing", {"--port", "1", "--library", "/no/such/libOrvixLib.so"},
                    "cannot load /no/such/libOrvixLib.so"},
        BadCallCase{"library_without_the_calls", {"--port", "1", "--library", "libm.so.6"},
                    "the library has no call named initialize"}),
    [](const ::testing::TestParamInfo<BadCallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvix::testing
