// orvix-service's control channel, as a test helper drives it: rules set
// and scoped by client id while the service runs on its one port, waits
// answered as exchanges are recorded, refusals that leave it serving, and
// standard input as its lifeline.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/child_process.h"
#include "tools/raw_client.h"

namespace orvix::testing {
namespace {

using nlohmann::json;

// Each test starts its own orvix-service with a control channel, sends it JSON commands and checks
// what clients then get on its port. ControlledService joins the two sides: commands and answers
// pass through the child process as single JSON lines, while exchange() connects as a client. A
// command normally takes its answer at once; a wait can be split into send() and next_answer(), so
// that exchanges happen in between.
constexpr const char* reset = reset_seen;

// A request is an id, a bar and a payload: "7|a" is payload "a" from id 7. A reset comes back as
// the string `reset`, so tests compare it like any reply.
std::string exchange(int port, const std::string& request) { return exchange_seen(port, request); }

class ControlledService {
public:
    // launch() is static because it runs before service_ exists.
    ControlledService() : service_({"--control"}, launch()) {}

    int port() const { return service_.port(); }
    RunningService& process() { return service_; }

    // dump() without an indent writes no line breaks and escapes those inside strings, so one
    // command stays one line. An answer that is not JSON throws and fails the test.
    json command(const json& line) { return json::parse(service_.command(line.dump())); }
    // Sends a command whose answer comes later.
    void send(const json& line) { service_.command_without_answer(line.dump()); }
    json next_answer() { return json::parse(service_.next_answer()); }

private:
    static ServiceLaunch launch() {
        ServiceLaunch launch;
        launch.control = true;
        return launch;
    }
    RunningService service_;
};

// The double braces matter: {{"payload", payload}} builds an object, where single braces would
// build a two-element array.
json reply_rule(const std::string& payload, const std::string& text) {
    return {{"match", {{"payload", payload}}}, {"reply", {{"text", text}}}};
}

TEST(ControlChannel, RulesChangeWhileItRunsEachScopeAnsweringOnlyItsId) {
    ControlledService service;
    const int port = service.port();
    EXPECT_EQ("a", exchange(port, "7|a"));  // the plain echo first
    EXPECT_EQ(json({{"ok", true}}), service.command({{"op", "rules"}, {"rules", {reply_rule("a", "shared")}}}));
    EXPECT_EQ(json({{"ok", true}, {"seq", 1}}),
              service.command({{"op", "rules"}, {"seq", 1}, {"scope", 7}, {"rules", {reply_rule("a", "seven")}}}));
    // "add" keeps the scope's earlier rules: 7|a must still give "seven" below, which a second
    // "rules" command could not show.
    EXPECT_EQ(json({{"ok", true}}),
              service.command({{"op", "add"}, {"scope", 7}, {"rules", {reply_rule("b", "seven b")}}}));
    struct Case {
        const char* request;
        const char* expected;
    };
    // Id 7 prefers its own rule to the shared one for "a". 8|b and 7|c match nothing, so their
    // payloads are echoed.
    for (const Case& c : {Case{"7|a", "seven"}, Case{"7|b", "seven b"}, Case{"8|a", "shared"},
                          Case{"8|b", "b"}, Case{"7|c", "c"}}) {
        EXPECT_EQ(c.expected, exchange(port, c.request)) << c.request;
    }
    // Only id 7's rules go; the shared rule remains, so 7|a changes from "seven" to "shared".
    EXPECT_EQ(json({{"ok", true}}), service.command({{"op", "reset"}, {"scope", 7}}));
    EXPECT_EQ("shared", exchange(port, "7|a"));
    EXPECT_EQ(json({{"ok", true}}), service.command({{"op", "reset"}}));
    EXPECT_EQ("a", exchange(port, "7|a"));
    EXPECT_EQ(port, service.port());
}

TEST(ControlChannel, AStrictScopeResetsWhatItsRulesDoNotMatch) {
    ControlledService service;
    service.command({{"op", "rules"}, {"scope", 3}, {"strict", true}, {"rules", {reply_rule("a", "three")}}});
    EXPECT_EQ("three", exchange(service.port(), "3|a"));
    // Without strict this would be the echo "b".
    EXPECT_EQ(reset, exchange(service.port(), "3|b"));
    EXPECT_EQ("b", exchange(service.port(), "4|b"));  // another test's id is not strict
}

TEST(ControlChannel, AWaitIsAnsweredWhenItsExchangesAreRecorded) {
    ControlledService service;
    // Sent before the exchange: its answer can only come from the record.
    service.send({{"op", "wait"}, {"seq", "w"}, {"match", {{"id", 5}}}, {"count", 2}, {"within_ms", 60000}});
    EXPECT_EQ("x", exchange(service.port(), "5|x"));
    // Id 6 must not count towards the wait: only x and z make up the two found.
    EXPECT_EQ("y", exchange(service.port(), "6|y"));
    EXPECT_EQ("z", exchange(service.port(), "5|z"));
    EXPECT_EQ(json({{"ok", true}, {"seq", "w"}, {"found", 2}}), service.next_answer());
    // What was recorded before a wait counts too.
    EXPECT_EQ(json({{"ok", true}, {"found", 1}}),
              service.command({{"op", "wait"}, {"match", {{"payload", "y"}}}, {"count", 1}}));
}

TEST(ControlChannel, AWaitThatIsNotMetSaysWhatItFound) {
    ControlledService service;
    EXPECT_EQ("x", exchange(service.port(), "5|x"));
    // One exchange of the two wanted is on record, so this wait runs out after 50 ms.
    const json more = service.command({{"op", "wait"}, {"match", {{"id", 5}}}, {"count", 2}, {"within_ms", 50}});
    EXPECT_EQ(false, more["ok"]);
    EXPECT_EQ(1, more["found"]);
    // None wanted: met when none comes, failed by the first.
    EXPECT_EQ(true, service.command({{"op", "wait"}, {"match", {{"id", 9}}}, {"count", 0}})["ok"]);
    const json none = service.command({{"op", "wait"}, {"match", {{"id", 5}}}, {"count", 0}});
    EXPECT_EQ(false, none["ok"]);
    // "plain" is the rule recorded for an exchange that no scripted rule answered, here 5|x.
    EXPECT_EQ(json({{"ok", true}, {"found", 1}}),
              service.command({{"op", "wait"}, {"ended", "answered"}, {"rule", "plain"}, {"count", 1}}));
}

TEST(ControlChannel, ARefusedCommandSaysWhyAndChangesNothing) {
    ControlledService service;
    service.command({{"op", "rules"}, {"rules", {reply_rule("a", "kept")}}});
    struct Case {
        std::string line;
        std::string error;
    };
    // The lines are raw text because a json object could not hold a key twice. 4294967296 is 2^32,
    // one past what 32 bits hold.
    for (const Case& c : std::vector<Case>{
             {R"({"op": "rules", "rules": [{"mtach": {}}]})", "control: /rules/0/mtach: unknown key"},
             {R"({"op": "rules", "scope": 4294967296, "rules": []})", "control: /scope: must be a client id"},
             {R"({"op": "explode"})", "control: /op: must be"},
             {R"({"op": "wait", "count": -1})", "control: /count: must be an integer from 0"},
             {R"({"op": "wait", "withinms": 10})", "control: /withinms: unknown key; a key here is one of count"},
             {R"([1, 2])", "control: each line must be one JSON object"},
             {R"({"op": "rules", "rules": [], "rules": []})", "stands twice in one object"}}) {
        const json answer = json::parse(service.process().command(c.line));
        EXPECT_EQ(false, answer["ok"]) << c.line;
        EXPECT_NE(std::string::npos, answer["error"].get<std::string>().find(c.error)) << answer;
    }
    // Some refused lines carry an empty rule list; had one been applied, the answer would be the
    // echo "a".
    EXPECT_EQ("kept", exchange(service.port(), "1|a"));
}

TEST(ControlChannel, ItsEndStopsTheService) {
    ControlledService service;
    // No exchange is made, so the wait for five is still open when the channel closes.
    service.send({{"op", "wait"}, {"seq", 1}, {"count", 5}, {"within_ms", 60000}});
    // This ends only the command side; the answer to the open wait can still be read.
    service.process().close_control();
    // The open wait is answered, not met, and the service ends by itself.
    EXPECT_EQ(false, service.next_answer()["ok"]);
    EXPECT_EQ(0, service.process().wait_at_most(60));
}

TEST(ControlChannel, AStopCommandStopsTheService) {
    ControlledService service;
    // The stop is acknowledged before the process ends with status 0.
    EXPECT_EQ(json({{"ok", true}}), service.command({{"op", "stop"}}));
    EXPECT_EQ(0, service.process().wait_at_most(60));
}

}  // namespace
}  // namespace orvix::testing
