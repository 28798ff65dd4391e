// orvix-service as a scripted test double, as a separate process: rules
// that answer by request, a script refused whole with its place and reason,
// the record read back by a JSON parser, the recording proxy and its record
// replayed.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvix-service/json_bytes.h"
#include "support/fake_service.h"
#include "support/test_sockets.h"
#include "tools/child_process.h"
#include "tools/raw_client.h"
#include "tools/standard_error_pipe.h"

namespace orvix::testing {
namespace {

using nlohmann::json;

// A file of the test's own, removed with it.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& content = "") {
        // Where the user's TMPDIR says (gtest's own reading of it).
        std::string name = ::testing::TempDir() + "orvix-script-XXXXXX";
        const int descriptor = ::mkstemp(name.data());
        if (descriptor < 0) throw std::runtime_error("mkstemp failed");
        ::close(descriptor);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }
    // Opens the file anew on each call, so a test sees what a running service has added since the
    // last one.
    std::string content() const {
        std::ifstream file(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

constexpr const char* reset = reset_seen;

std::string exchange(int port, const std::string& request) { return exchange_seen(port, request); }

// The record's lines, each parsed.
std::vector<json> record_lines(const ScratchFile& record) {
    std::vector<json> lines;
    std::istringstream text(record.content());
    // parse throws on a line that is not valid JSON, a blank one included, so a malformed record
    // fails the calling test here.
    for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
    return lines;
}

// The bytes of a record's {"text"} or {"base64"} field.
std::string bytes_in(const json& field) {
    // The field's key tells the encoding: text holds the bytes directly, base64 stands in for
    // bytes that are not UTF-8. Callers compare the decoded bytes and need not know which was
    // used.
    if (field.contains("text")) return field["text"].get<std::string>();
    return tools::base64_decoded(field["base64"].get<std::string>()).value();
}

// Waits until the child `pid` has stopped (SIGSTOP), by the stop's own
// report to its parent, which a tracer leaves in place; the report stays
// for the child's later end to be waited for.
bool wait_until_stopped(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT) != 0) {
        if (errno != EINTR) return false;
    }
    return info.si_code == CLD_STOPPED;
}

// --- Rules -------------------------------------------------------------------

struct RuleCase {
    // Becomes the end of the test's name, so it must be unique in the suite and made of letters,
    // digits and underscores.
    const char* name;
    std::string script;
    // Each request in turn, with what its client must see.
    std::vector<std::pair<std::string, std::string>> exchanges;
};

class ScriptRules : public ::testing::TestWithParam<RuleCase> {};

// One service takes the whole list in order, each request on a new connection. The case of a
// sequence relies on this: its position has to carry over from one connection to the next.
TEST_P(ScriptRules, AnswerEachRequestAsScripted) {
    const ScratchFile script(GetParam().script);
    RunningService service({"--script", script.path()});
    for (const auto& [request, expected] : GetParam().exchanges) {
        EXPECT_EQ(expected, exchange(service.port(), request)) << "request \"" << request << "\"";
    }
    EXPECT_EQ(0, service.stop(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScriptRules,
    ::testing::Values(
        RuleCase{"kind_tells_an_initialisation_from_a_request",
                 R"({"rules": [{"match": {"kind": "init"}, "reply": {"text": "hello"}},
                               {"match": {"kind": "request"}, "reply": {"text": "asked"}},
                               {"match": {"kind": "other"}, "reply": {"text": "odd"}}]})",
                 {{"3|!orvix_init", "hello"}, {"3|ping", "asked"}, {"no id", "odd"}, {"x|y", "odd"}}},
        RuleCase{"id_matches_its_client_only",
                 R"({"rules": [{"match": {"id": -7}, "reply": {"text": "seven"}}]})",
                 {{"-7|a", "seven"}, {"7|a", "a"}}},
        RuleCase{"payload_exact_prefix_and_glob",
                 R"({"rules": [{"match": {"payload": "ping"}, "reply": {"text": "exact"}},
                               {"match": {"payload": {"prefix": "get "}}, "reply": {"text": "prefix"}},
                               {"match": {"payload": {"glob": "*.tx?"}}, "reply": {"text": "glob"}}]})",
                 {{"0|ping", "exact"}, {"0|pingx", "pingx"}, {"0|get a", "prefix"},
                  {"0|a/b.txt", "glob"}, {"0|a.tx", "a.tx"}}},
        RuleCase{"the_whole_text",
                 R"({"rules": [{"match": {"text": "5|x"}, "reply": {"text": "five x"}}]})",
                 {{"5|x", "five x"}, {"05|x", "x"}}},
        RuleCase{"placeholders_take_the_id_payload_and_text",
                 R"({"rules": [{"reply": {"text": "{id}:{payload}:{text}:{other}"}}]})",
                 {{"42|hi", "42:hi:42|hi:{other}"}}},
        RuleCase{"bytes_in_escapes_and_base64",
                 R"({"rules": [{"match": {"payload": "e"}, "reply": {"bytes": "\\x00\\xff\\n\\\\"}},
                               {"match": {"payload": "b"}, "reply": {"base64": "AP8="}}]})",
                 {{"0|e", std::string("\0\xff\n\\", 4)}, {"0|b", std::string("\0\xff", 2)}}},
        RuleCase{"a_sequence_then_its_last_answer_again",
                 R"({"rules": [{"replies": [{"text": "first"}, {"text": "then"}]}]})",
                 {{"0|a", "first"}, {"0|b", "then"}, {"0|c", "then"}}},
        RuleCase{"the_first_matching_rule_wins",
                 R"({"rules": [{"match": {"payload": {"prefix": "a"}}, "reply": {"text": "one"}},
                               {"match": {"payload": "ab"}, "reply": {"text": "two"}}]})",
                 {{"0|ab", "one"}}},
        RuleCase{"the_default_covers_the_rest",
                 R"({"rules": [{"match": {"payload": "a"}, "reply": {"text": "a!"}}],
                     "default": {"reply": {"text": "ERR {payload}"}}})",
                 {{"0|a", "a!"}, {"0|b", "ERR b"}}},
        RuleCase{"without_a_default_the_plain_service_answers",
                 R"({"rules": [{"match": {"payload": "a"}, "reply": {"text": "a!"}}]})",
                 {{"0|b", "b"}, {"9|!orvix_init", "OK 9"}}},
        RuleCase{"a_close_ends_in_order_and_a_reset_resets",
                 R"({"rules": [{"match": {"payload": "c"}, "reply": {"close": true}},
                               {"match": {"payload": "r"}, "reply": {"reset": true}}]})",
                 {{"0|c", ""}, {"0|r", reset}}},
        RuleCase{"delays_and_split_replies_still_arrive_whole",
                 R"({"rules": [{"reply": {"text": "abcdef", "delay_ms": 20, "split_ms": 20, "split_at": 1}}]})",
                 {{"0|x", "abcdef"}}},
        RuleCase{"a_reply_in_pieces_arrives_whole",
                 R"({"rules": [{"reply": {"text": "abcdefg", "split_ms": 5, "pieces": 4}}]})",
                 {{"0|x", "abcdefg"}}},
        RuleCase{"a_part_then_a_reset_fails_the_call",
                 R"({"rules": [{"reply": {"text": "abcdef", "reset_after": 3}}]})",
                 {{"0|x", reset}}},
        RuleCase{"a_rule_for_its_first_matches_only",
                 R"({"rules": [{"match": {"payload": "x"}, "times": 2, "reply": {"reset": true}}]})",
                 {{"0|x", reset}, {"0|x", reset}, {"0|x", "x"}, {"0|x", "x"}}},
        RuleCase{"a_rule_for_one_match_in_n",
                 R"({"rules": [{"every": 3, "reply": {"text": "third"}}]})",
                 {{"0|a", "a"}, {"0|b", "b"}, {"0|c", "third"}, {"0|d", "d"}, {"0|e", "e"}, {"0|f", "third"}}},
        RuleCase{"a_seeded_rule_draws_the_same_every_run",
                 R"({"rules": [{"probability": 0.5, "seed": 7, "reply": {"text": "drawn"}}]})",
                 {{"0|a", "drawn"}, {"0|b", "drawn"}, {"0|c", "drawn"}, {"0|d", "d"}, {"0|e", "drawn"}}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// --- Bad scripts -----------------------------------------------------------

struct BadScriptCase {
    const char* name;
    std::string script;
    std::string said;  // in the refusal, after the file's name
};

class BadScript : public ::testing::TestWithParam<BadScriptCase> {};

// The reason is searched for directly behind the path and a colon, so the place it begins with is
// checked too, not just the wording.
TEST_P(BadScript, IsRefusedWithItsPlaceAndReason) {
    const ScratchFile script(GetParam().script);
    const Finished finished = run_program({ORVIX_SERVICE_PATH, "--script", script.path()});
    EXPECT_EQ(2, finished.exit_status);
    EXPECT_NE(std::string::npos, finished.err.find(script.path() + ": " + GetParam().said))
        << finished.err;
    EXPECT_EQ("", finished.out) << "it started listening";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, BadScript,
    ::testing::Values(
        BadScriptCase{"not_json", "{\n  \"rules\": [\n    {,\n  ]\n}", "line 3, column"},
        BadScriptCase{"an_unknown_key", R"({"rules": [{"mtch": {}, "reply": {"text": "x"}}]})",
                      "/rules/0/mtch: unknown key"},
        BadScriptCase{"an_unknown_kind", R"({"rules": [{"match": {"kind": "ask"}, "reply": {"text": "x"}}]})",
                      "/rules/0/match/kind: must be \"init\", \"request\" or \"other\""},
        BadScriptCase{"an_id_beyond_int32", R"({"rules": [{"match": {"id": 2147483648}, "reply": {"text": "x"}}]})",
                      "/rules/0/match/id: must be from"},
        BadScriptCase{"two_actions", R"({"rules": [{"reply": {"text": "x", "reset": true}}]})",
                      "/rules/0/reply: needs exactly one of text, bytes, base64, close, reset or hang"},
        BadScriptCase{"no_reply", R"({"rules": [{"match": {"payload": "x"}}]})",
                      "/rules/0: needs exactly one of reply or replies"},
        BadScriptCase{"an_empty_sequence", R"({"rules": [{"replies": []}]})",
                      "/rules/0/replies: must be an array of one reply or more"},
        BadScriptCase{"a_bad_escape", R"({"rules": [{"reply": {"bytes": "\\q"}}]})",
                      "/rules/0/reply/bytes: unknown escape"},
        BadScriptCase{"a_split_point_without_a_split", R"({"rules": [{"reply": {"text": "x", "split_at": 1}}]})",
                      "/rules/0/reply/split_at: goes with split_ms"},
        BadScriptCase{"rules_not_a_list", R"({"rules": {}})", "/rules: must be an array"},
        BadScriptCase{"a_broken_record_line",
                      "{\"ended\": \"answered\", \"request\": {\"text\": \"0|a\"}, \"reply\": {\"text\": \"a\"}}\n{nope\n",
                      "line 2: "},
        BadScriptCase{"an_id_past_64_bits_that_would_wrap",
                      R"({"rules": [{"match": {"id": 18446744073709551609}, "reply": {"text": "x"}}]})",
                      "/rules/0/match/id: must be from"},
        BadScriptCase{"a_key_twice", R"({"rules": [{"match": {"payload": "a", "payload": ""}, "reply": {"text": "x"}}]})",
                      "the key \"payload\" stands twice in one object"},
        BadScriptCase{"rules_twice", R"({"rules": [], "rules": [{"reply": {"text": "x"}}]})",
                      "the key \"rules\" stands twice in one object"},
        BadScriptCase{"nesting_past_any_use", std::string(40, '[') + std::string(40, ']'),
                      "nested deeper than 32 levels"},
        BadScriptCase{"a_template_past_a_mebibyte",
                      R"({"rules": [{"reply": {"text": ")" + [] {
                          std::string many;
                          for (int i = 0; i < 17; ++i) many += "{text}";
                          return many;
                      }() + R"("}}]})",
                      "/rules/0/reply/text: could fill in more than 1 MiB for one request"}),
    [](const ::testing::TestParamInfo<BadScriptCase>& info) { return std::string(info.param.name); });

// A record saved with a UTF-8 byte order mark, as some editors save it,
// replays as any other.
TEST(RecordReplay, ARecordWithAByteOrderMarkReplays) {
    const ScratchFile record("\xEF\xBB\xBF{\"ended\": \"answered\", \"request\": {\"text\": \"0|a\"}, "
                             "\"reply\": {\"text\": \"first\"}}\n"
                             "{\"ended\": \"answered\", \"request\": {\"text\": \"0|b\"}, "
                             "\"reply\": {\"text\": \"second\"}}\n");
    RunningService service({"--script", record.path()});
    EXPECT_EQ("first", exchange(service.port(), "0|a"));
    EXPECT_EQ("second", exchange(service.port(), "0|b"));
    EXPECT_EQ(0, service.stop(SIGTERM));
}

struct RefusedStartCase {
    const char* name;
    // Given a scratch file and a loopback port held for the case.
    std::function<std::vector<std::string>(const std::string& file, const std::string& port)> arguments;
    std::string said;
};

class RefusedStart : public ::testing::TestWithParam<RefusedStartCase> {};

// What cannot work is refused before the service listens, the file left
// as it was.
TEST_P(RefusedStart, SaysWhyAndLeavesTheFileAlone) {
    const std::string kept = "{\"rules\": []}";
    const ScratchFile file(kept);
    // Held bound, never listened on; the service may listen on it.
    const RefusingLoopbackPort held;
    std::vector<std::string> command{ORVIX_SERVICE_PATH};
    for (std::string& argument : GetParam().arguments(file.path(), std::to_string(held.port()))) {
        command.push_back(argument);
    }
    const Finished finished = run_program(command);
    EXPECT_EQ(2, finished.exit_status) << finished.err;
    EXPECT_NE(std::string::npos, finished.err.find(GetParam().said)) << finished.err;
    EXPECT_EQ("", finished.out) << "it started listening";
    EXPECT_EQ(kept, file.content());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RefusedStart,
    ::testing::Values(
        RefusedStartCase{"the_script_as_its_own_record",
                         [](const std::string& file, const std::string&) {
                             return std::vector<std::string>{"--script", file, "--record", file};
                         },
                         "is the --script it would answer by"},
        RefusedStartCase{"forward_to_its_own_port",
                         [](const std::string&, const std::string& port) {
                             return std::vector<std::string>{"--port", port, "--forward", port};
                         },
                         "is the port it listens on itself"}),
    [](const ::testing::TestParamInfo<RefusedStartCase>& info) { return std::string(info.param.name); });

// A split reply is recorded, answered, before its first part goes out: a
// host whose one receive brought that part finds it there, and a stop in
// the pause does not make it another ending.
TEST(Record, ASplitReplyIsRecordedBeforeItsFirstPartAndStaysAnswered) {
    const ScratchFile script(R"({"rules": [{"reply": {"text": "first second", "split_ms": 600000, "split_at": 6}}]})");
    const ScratchFile record;
    RunningService service({"--script", script.path(), "--record", record.path(), "--grace", "0"});
    RawClient client(service.port());
    client.send_text("0|split");
    EXPECT_EQ("first ", client.receive_once());
    std::vector<json> lines = record_lines(record);
    ASSERT_EQ(1u, lines.size()) << record.content();
    EXPECT_EQ("answered", lines[0]["ended"]);
    EXPECT_EQ("first second", bytes_in(lines[0]["reply"]));
    service.stop(SIGTERM);
    lines = record_lines(record);
    ASSERT_EQ(1u, lines.size()) << record.content();
    EXPECT_EQ("answered", lines[0]["ended"]);
}

// A record whose reader falls behind (a FIFO read by nobody, after it
// opened) holds no answer and no stop: the lines past its queue are lost,
// said once, and the stop says so with its status.
TEST(Record, AReaderThatFallsBehindHoldsNoAnswerAndNoStop) {
    const ScratchFile folder_mate;
    const std::string fifo = folder_mate.path() + ".fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const int never_reads = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(never_reads, 0);
    StandardErrorPipe log;
    {
        RunningService service({"--record", fifo}, ServiceLaunch{0, log.give_writer()});
        // Each exchange's line holds some 16 KB: far more than the FIFO and
        // the queue take together.
        const std::string payload(8000, 'x');
        for (int i = 0; i < 200; ++i) ASSERT_EQ(payload, exchange(service.port(), "0|" + payload));
        EXPECT_TRUE(log.read_until("cannot write the record (its reader falls behind)"));
        EXPECT_EQ(1, service.stop(SIGTERM));
    }
    EXPECT_TRUE(log.read_until("exchanges were not recorded"));
    ::close(never_reads);
    ::unlink(fifo.c_str());
}

// A FIFO that nothing reads would hold the service before it says its port.
TEST(Record, AFifoNothingReadsIsRefused) {
    const ScratchFile folder_mate;
    const std::string fifo = folder_mate.path() + ".fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const Finished finished = run_program({ORVIX_SERVICE_PATH, "--record", fifo});
    ::unlink(fifo.c_str());
    EXPECT_EQ(1, finished.exit_status);
    EXPECT_NE(std::string::npos, finished.err.find("it is a FIFO that nothing reads")) << finished.err;
}

// The record is appended to: emptied while the service runs, it goes on
// with whole lines, and no NUL bytes stand where the old ones were.
TEST(Record, EmptiedWhileTheServiceRunsItGoesOnWithWholeLines) {
    const ScratchFile record;
    RunningService service({"--record", record.path()});
    for (int i = 0; i < 5; ++i) ASSERT_EQ("x", exchange(service.port(), "0|x"));
    ASSERT_EQ(5u, record_lines(record).size());
    { std::ofstream emptied(record.path(), std::ios::trunc); }
    for (int i = 0; i < 5; ++i) ASSERT_EQ("x", exchange(service.port(), "0|x"));
    EXPECT_EQ(0, service.stop(SIGTERM));
    EXPECT_EQ(std::string::npos, record.content().find('\0'));
    EXPECT_EQ(5u, record_lines(record).size()) << record.content();
}

TEST(BadScript, AMissingFileIsRefused) {
    const Finished finished = run_program({ORVIX_SERVICE_PATH, "--script", "/nonexistent/script.json"});
    EXPECT_EQ(2, finished.exit_status);
    EXPECT_NE(std::string::npos, finished.err.find("/nonexistent/script.json: cannot be read: No such file or directory"))
        << finished.err;
}

// --- The record -------------------------------------------------------------

// Every ending a test author meets, each a valid JSON line with the request
// and reply bytes exactly as they were, UTF-8 or not.
TEST(Record, SaysHowEachConnectionEndedWithItsBytesExactly) {
    const ScratchFile script(R"({"rules": [{"match": {"payload": "r"}, "reply": {"reset": true}},
                                           {"match": {"payload": "c"}, "reply": {"close": true}}]})");
    const ScratchFile record;
    // The connections below run one after another, each ended before the next begins, so line i of
    // the record belongs to the i-th of them. The idle time-out of 1 s is there for the silent
    // client at the end.
    RunningService service({"--script", script.path(), "--record", record.path(), "--idle-timeout", "1"});
    // The length of 6 keeps the zero byte, at which a plain C string would end. Neither rule
    // matches, so the service echoes the four bytes after "0|".
    const std::string binary_request = std::string("0|\xff\xfe\0x", 6);
    ASSERT_EQ(binary_request.substr(2), exchange(service.port(), binary_request));
    ASSERT_EQ("plain", exchange(service.port(), "0|plain"));
    ASSERT_EQ(reset, exchange(service.port(), "0|r"));
    ASSERT_EQ("", exchange(service.port(), "0|c"));
    {
        // An over-long request is cut off when the first read brings more
        // than 64 KiB; it arrives whole while the service stands.
        service.signal(SIGSTOP);
        // Without this wait the service might still be running when the bytes arrive and read a
        // first piece that is below the limit.
        ASSERT_TRUE(wait_until_stopped(service.pid()));
        RawClient large(service.port());
        // The kernel completes the connection and buffers these 70002 bytes while the service
        // stands. SIGCONT has to come before the receive, which would otherwise wait for a stopped
        // process.
        large.send_text("0|" + std::string(70000, 'x'));
        service.signal(SIGCONT);
        EXPECT_FALSE(large.receive_all_unless_reset().has_value());
    }
    {
        RawClient silent(service.port());
        EXPECT_FALSE(silent.receive_all_unless_reset().has_value());  // reset when idle
    }
    EXPECT_EQ(0, service.stop(SIGTERM));

    const std::vector<json> lines = record_lines(record);
    // An ASSERT, because the checks below index the lines up to 5.
    ASSERT_EQ(6u, lines.size()) << record.content();
    EXPECT_EQ("answered", lines[0]["ended"]);
    EXPECT_EQ(binary_request, bytes_in(lines[0]["request"]));
    EXPECT_EQ(binary_request.substr(2), bytes_in(lines[0]["reply"]));
    // 0xff cannot occur in UTF-8, so this request is recorded as base64; the next one is plain
    // ASCII and is recorded as text.
    EXPECT_TRUE(lines[0]["request"].contains("base64"));
    EXPECT_EQ(0, lines[0]["id"]);
    EXPECT_EQ("request", lines[0]["kind"]);
    // Here "plain" names the service's own answer, given when no rule matched; in the next check
    // it is the payload that was echoed.
    EXPECT_EQ("plain", lines[0]["rule"]);
    EXPECT_EQ("plain", bytes_in(lines[1]["reply"]));
    EXPECT_TRUE(lines[1]["request"].contains("text"));
    EXPECT_EQ("reset", lines[2]["ended"]);
    EXPECT_EQ("/rules/0", lines[2]["rule"]);
    // No reply was sent, which the record shows as null and not as an empty text; the request of
    // the idle client below is null for the same reason.
    EXPECT_TRUE(lines[2]["reply"].is_null());
    EXPECT_EQ("closed", lines[3]["ended"]);
    EXPECT_EQ("cut_off", lines[4]["ended"]);
    EXPECT_EQ("idle", lines[5]["ended"]);
    EXPECT_TRUE(lines[5]["request"].is_null());
    for (const json& line : lines) {
        EXPECT_TRUE(line["time"].is_string());
        EXPECT_TRUE(line["duration_ms"].is_number());
    }
}

// A test reads the record while the service runs: a line is there once its
// client has its answer.
TEST(Record, IsWrittenAsEachConnectionEnds) {
    const ScratchFile record;
    RunningService service({"--record", record.path()});
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ("n" + std::to_string(i), exchange(service.port(), "0|n" + std::to_string(i)));
        // Read with no wait after the answer, so a line written late fails, and the exact count
        // also catches one written twice.
        EXPECT_EQ(static_cast<std::size_t>(i + 1), record_lines(record).size());
    }
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// A record that cannot be written costs the record, never an answer, and
// the file never holds what was not written.
// A run whose record lost exchanges ends with status 1, so that a test
// script that runs the service (with-service.sh) does not pass on it.
TEST(Record, OnAFullDiskTheServiceSaysSoServesOnAndEndsWithOne) {
    StandardErrorPipe log;
    RunningService service({"--record", "/dev/full"}, ServiceLaunch{0, log.give_writer()});
    for (int i = 0; i < 3; ++i) EXPECT_EQ("still", exchange(service.port(), "0|still"));
    EXPECT_TRUE(log.read_until("cannot write the record (No space left on device)"));
    EXPECT_EQ(1, service.stop(SIGTERM));
    EXPECT_TRUE(log.read_until("3 exchanges were not recorded"));
}

// --- The recording proxy, and its record replayed ---------------------------

TEST(RecordingProxy, RecordsTheRealServiceAndItsRecordReplaysTheSameAnswers) {
    // The rule for "gone" has to come first: that request is also of kind "request", so the second
    // rule would take it otherwise and use up an answer of its sequence. The initialisation
    // matches neither rule and gets the plain greeting.
    const ScratchFile real_script(R"({"rules": [{"match": {"payload": "gone"}, "reply": {"reset": true}},
                                                {"match": {"kind": "request"}, "replies": [
                                                    {"text": "real {payload} 1"}, {"bytes": "\\xff real 2"}]}]})");
    RunningService real({"--script", real_script.path()});
    const ScratchFile record;
    const std::vector<std::string> requests{"4|!orvix_init", "4|a", "4|b", "4|gone"};
    std::vector<std::string> through_the_proxy;
    {
        // The proxy has its own scope and is stopped before its record is used as a script, so the
        // record is complete by then.
        RunningService proxy({"--forward", std::to_string(real.port()), "--record", record.path()});
        for (const std::string& request : requests) through_the_proxy.push_back(exchange(proxy.port(), request));
        EXPECT_EQ(0, proxy.stop(SIGTERM));
    }
    // Pins the answers themselves, so that the replay below is compared with known values: a takes
    // the first answer of the sequence, b the second, and the reset passes through the proxy as a
    // reset.
    EXPECT_EQ((std::vector<std::string>{"OK 4", "real a 1", "\xff real 2", reset}), through_the_proxy);
    EXPECT_EQ(0, real.stop(SIGTERM));  // the real service is gone from here on

    RunningService replay({"--script", record.path()});
    // The requests go out in the order in which they were recorded. The replay has to reproduce
    // the greeting, the byte 0xff and the reset as well as the ordinary text.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(through_the_proxy[i], exchange(replay.port(), requests[i])) << requests[i];
    }
    EXPECT_EQ(0, replay.stop(SIGTERM));
}

// A real service that cannot be reached resets the client, and the record
// says the proxy could not reach it: it is not the real service's reset,
// and a replay does not reset it.
TEST(RecordingProxy, ARealServiceThatIsNotThereIsRecordedAsUnreachable) {
    const RefusingLoopbackPort refusing;
    const ScratchFile record;
    {
        RunningService proxy({"--forward", std::to_string(refusing.port()), "--record", record.path()});
        EXPECT_EQ(reset, exchange(proxy.port(), "0|anyone"));
        EXPECT_EQ(0, proxy.stop(SIGTERM));
    }
    const std::vector<json> lines = record_lines(record);
    ASSERT_EQ(1u, lines.size()) << record.content();
    EXPECT_EQ("unreachable", lines[0]["ended"]);
    RunningService replay({"--script", record.path()});
    EXPECT_EQ("anyone", exchange(replay.port(), "0|anyone")) << "the plain service's echo, not a reset";
    EXPECT_EQ(0, replay.stop(SIGTERM));
}

// A real service that answers, then waits for its client to close: the
// client gets the answer as it comes, its close ends the exchange, and the
// record says answered.
TEST(RecordingProxy, PassesTheAnswerOnAsItComesToAClientThatThenCloses) {
    ScriptedReply answer_then_wait;
    answer_then_wait.pieces = {{"the answer", false}};
    answer_then_wait.ending = ScriptedReply::Ending::AfterPeerCloses;
    FakeService real(answer_then_wait);
    const ScratchFile record;
    {
        RunningService proxy({"--forward", std::to_string(real.port()), "--record", record.path()});
        {
            RawClient client(proxy.port());
            client.send_text("0|ask");
            EXPECT_EQ("the answer", client.receive_once());
        }
        EXPECT_EQ(0, proxy.stop(SIGTERM));
    }
    const std::vector<json> lines = record_lines(record);
    ASSERT_EQ(1u, lines.size()) << record.content();
    EXPECT_EQ("answered", lines[0]["ended"]);
    EXPECT_EQ("the answer", bytes_in(lines[0]["reply"]));
}

struct ProxiedEndingCase {
    const char* name;
    std::string real_script;
    std::string client_gets;  // all of it, until the proxy closes
    std::string ended;
};

class ProxiedEnding : public ::testing::TestWithParam<ProxiedEndingCase> {};

// What the real service did is what the client gets, the record says and
// the replay gives.
TEST_P(ProxiedEnding, IsRecordedAndReplayedAsTheClientGotIt) {
    const ScratchFile real_script(GetParam().real_script);
    RunningService real({"--script", real_script.path()});
    const ScratchFile record;
    std::string through_the_proxy;
    {
        RunningService proxy({"--forward", std::to_string(real.port()), "--record", record.path()});
        through_the_proxy = exchange(proxy.port(), "0|ask");
        EXPECT_EQ(0, proxy.stop(SIGTERM));
    }
    EXPECT_EQ(0, real.stop(SIGTERM));
    EXPECT_EQ(GetParam().client_gets.size(), through_the_proxy.size());
    EXPECT_TRUE(GetParam().client_gets == through_the_proxy);
    const std::vector<json> lines = record_lines(record);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(GetParam().ended, lines[0]["ended"]);
    RunningService replay({"--script", record.path()});
    const std::string replayed = exchange(replay.port(), "0|ask");
    EXPECT_TRUE(through_the_proxy.substr(0, 1024 * 1024) == replayed) << replayed.size() << " bytes";
    EXPECT_EQ(0, replay.stop(SIGTERM));
}

const std::string long_reply(1536 * 1024, 'L');

INSTANTIATE_TEST_SUITE_P(
    Endings, ProxiedEnding,
    ::testing::Values(
        ProxiedEndingCase{"a_close_without_a_reply", R"({"rules": [{"reply": {"close": true}}]})", "",
                          "closed"},
        ProxiedEndingCase{"a_reply_past_a_mebibyte",
                          R"({"rules": [{"reply": {"text": ")" + long_reply + R"("}}]})", long_reply,
                          "answered"}),
    [](const ::testing::TestParamInfo<ProxiedEndingCase>& info) { return std::string(info.param.name); });

// The record keeps a mebibyte of a longer reply, and says it was cut.
TEST(RecordingProxy, AReplyPastWhatTheRecordKeepsIsMarkedCut) {
    const ScratchFile real_script(R"({"rules": [{"reply": {"text": ")" + long_reply + R"("}}]})");
    RunningService real({"--script", real_script.path()});
    const ScratchFile record;
    {
        RunningService proxy({"--forward", std::to_string(real.port()), "--record", record.path()});
        EXPECT_EQ(long_reply.size(), exchange(proxy.port(), "0|ask").size());
        EXPECT_EQ(0, proxy.stop(SIGTERM));
    }
    EXPECT_EQ(0, real.stop(SIGTERM));
    const std::vector<json> lines = record_lines(record);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(true, lines[0]["reply_cut"]);
    EXPECT_EQ(1024u * 1024u, bytes_in(lines[0]["reply"]).size());
}

// --- Input that must not hang or sink it ------------------------------------

TEST(ScriptInput, APatternThatWouldBacktrackAnswersAtOnceOnA64KiBPayload) {
    // The payload holds no b, so the first pattern must fail, yet a matcher that retries every way
    // of sharing the letters among the stars would take practically forever to find out. The
    // second rule then proves that matching went on. A hang shows as the reset marker, once
    // exchange has gone 30 s without bytes.
    const ScratchFile script(R"({"rules": [{"match": {"payload": {"glob": "*a*a*a*a*a*a*a*a*a*a*a*a*b"}},
                                            "reply": {"text": "matched"}},
                                           {"match": {"payload": {"glob": "a*a"}}, "reply": {"text": "long"}}]})");
    RunningService service({"--script", script.path()});
    // The two bytes left out make room for "0|", so the request is exactly 65536 bytes, the most
    // that is not cut off as over-long.
    const std::string payload(65536 - 2, 'a');
    EXPECT_EQ("long", exchange(service.port(), "0|" + payload));
    EXPECT_EQ(0, service.stop(SIGTERM));
}

TEST(ScriptInput, ATenMegabyteScriptLoadsAndServes) {
    std::string text = R"({"rules": [)";
    const std::string filler(200, 'f');
    // Each rule takes about 265 bytes, so passing 10 MiB needs nearly 40000 of them. The number at
    // the end of each payload makes it distinct, while the shared filler means that two payloads
    // differ only after 200 equal characters.
    for (int i = 0; text.size() < 10 * 1024 * 1024; ++i) {
        if (i > 0) text += ",";
        text += R"({"match": {"payload": ")" + filler + std::to_string(i) +
                R"("}, "reply": {"text": "rule )" + std::to_string(i) + R"("}})";
    }
    text += R"(], "default": {"reply": {"text": "fell through"}}})";
    const ScratchFile script(text);
    RunningService service({"--script", script.path()});
    // Payloads match exactly, so the filler with "7" finds its own rule and not those for 70 or
    // 700, which merely begin the same way. The request after it matches no rule and must get past
    // the whole list to the default.
    EXPECT_EQ("rule 7", exchange(service.port(), "0|" + filler + "7"));
    EXPECT_EQ("fell through", exchange(service.port(), "0|none"));
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// A script at the limits: 64 MiB of the costliest globs, each of which a
// 16 KB payload takes milliseconds to miss (seconds for the whole script),
// after a first rule that answers an initialisation at once.
std::string the_costliest_script() {
    const std::string rule = R"({"match": {"payload": {"glob": "*)" + [] {
        std::string segment;
        for (int i = 0; i < 4096; ++i) segment += "?a";
        return segment;
    }() + R"(*"}}, "reply": {"text": "never"}})";
    std::string text = R"({"rules": [{"match": {"kind": "init"}, "reply": {"text": "at once"}})";
    while (text.size() + rule.size() + 8 < 64 * 1024 * 1024) text += "," + rule;
    return text + "]}";
}

TEST(ScriptInput, TheCostliestScriptHoldsNoOtherClientAndNoStop) {
    const ScratchFile script(the_costliest_script());
    const ScratchFile record;
    RunningService service({"--script", script.path(), "--record", record.path(), "--grace", "1"});
    // Its match runs for many seconds; meanwhile another client is
    // answered, and the stop ends it once its grace is over.
    // Short enough to arrive in one piece, as OrvixLib's longest request
    // does, so the service matches all of it.
    RawClient costly(service.port());
    costly.send_text("1|" + std::string(16000, 'b'));
    EXPECT_EQ("at once", exchange(service.port(), "2|!orvix_init"));
    EXPECT_EQ(0, service.stop(SIGTERM));
    const std::vector<json> lines = record_lines(record);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("answered", lines[0]["ended"]);
    EXPECT_EQ("stopped", lines[1]["ended"]);
}

// --- Faults on cue ---------------------------------------------------------------

TEST(Faults, AHangSendsNothingUntilTheClientClosesOrTheStop) {
    const ScratchFile script(R"({"rules": [{"match": {"payload": "hang"}, "reply": {"hang": true}}]})");
    const ScratchFile record;
    StandardErrorPipe log;
    ServiceLaunch launch;
    launch.standard_error = log.give_writer();
    RunningService service({"--script", script.path(), "--record", record.path()}, launch);
    {
        RawClient hanging(service.port());
        hanging.send_text("0|hang");
        ASSERT_TRUE(log.read_until("0|hang\" -> hanging"));
        // Answered while the other hangs; the hang's own line comes at its end.
        EXPECT_EQ("ping", exchange(service.port(), "0|ping"));
        ASSERT_EQ(1u, record_lines(record).size());
    }
    ASSERT_TRUE(log.read_until("0|hang\" -> hung until the client closed"));
    RawClient until_the_stop(service.port());
    until_the_stop.send_text("0|hang");
    ASSERT_TRUE(log.read_until_seen("0|hang\" -> hanging", 2));
    EXPECT_EQ(0, service.stop(SIGTERM));
    EXPECT_TRUE(log.read_until("0|hang\" -> hung until the stop"));
    std::vector<std::string> endings;
    for (const json& line : record_lines(record)) {
        endings.push_back(line["ended"]);
        if (line["ended"] == "hung") {
            EXPECT_TRUE(line["reply"].is_null());
        }
    }
    EXPECT_EQ((std::vector<std::string>{"answered", "hung", "hung"}), endings);
}

TEST(Faults, APartThenAResetIsRecordedAsTheResetWithThePartSent) {
    const ScratchFile script(R"({"rules": [{"reply": {"text": "abcdef", "reset_after": 2}}]})");
    const ScratchFile record;
    RunningService service({"--script", script.path(), "--record", record.path()});
    EXPECT_EQ(reset, exchange(service.port(), "0|x"));
    EXPECT_EQ(0, service.stop(SIGTERM));
    const std::vector<json> lines = record_lines(record);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("reset", lines[0]["ended"]);
    EXPECT_EQ("ab", bytes_in(lines[0]["reply"]));
}

TEST(Faults, StrictRulesResetWhatNoneMatchesAndSayWhichCameNearest) {
    const ScratchFile script(R"({"strict": true,
        "rules": [{"name": "balance", "match": {"kind": "request", "id": 4, "payload": "balance"},
                   "reply": {"text": "1.00"}},
                  {"name": "hello", "match": {"kind": "init"}, "reply": {"text": "hi"}}]})");
    const ScratchFile record;
    RunningService service({"--script", script.path(), "--record", record.path()});
    EXPECT_EQ(reset, exchange(service.port(), "4|balanse"));
    EXPECT_EQ(0, service.stop(SIGTERM));
    const std::vector<json> lines = record_lines(record);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("unmatched", lines[0]["rule"]);
    EXPECT_EQ(json::parse(R"([{"rule": "balance", "differing": ["payload"]},
                              {"rule": "hello", "differing": ["kind"]}])"),
              lines[0]["nearest"]);
}

}  // namespace
}  // namespace orvix::testing
