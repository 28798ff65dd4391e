// The four calls as a host sees them: the bytes on the wire, the reply in the
// host's buffer and the result codes.
#include <gtest/gtest.h>

#include <optional>

#include <climits>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "c_host.h"
#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"
#include "support/test_sockets.h"

namespace orvix::testing {
namespace {


// Keeps the log off the test's own output. The capture also takes
// GoogleTest's failure messages, so a failed test hands everything it
// captured to stderr.
class QuietTest : public ::testing::Test {
protected:
    void SetUp() override { capture_.emplace(); }
    void TearDown() override {
        log = capture_->finish();
        capture_.reset();
        if (HasFailure()) std::cerr << log << std::flush;
    }
    std::string log;

private:
    // The capture starts in SetUp and ends in TearDown, rather than with the fixture object, which
    // is why it is held in an optional.
    std::optional<StdoutCapture> capture_;
};

// --- The bytes each call sends -------------------------------------------

struct SentCase {
    const char* name;
    std::function<std::int32_t(std::uint16_t port, ReplyBuffer&)> call;
    std::string expected;
    bool after_init = false;  // a request goes after an initialisation
};

class SentBytes : public QuietTest, public ::testing::WithParamInterface<SentCase> {};

TEST_P(SentBytes, SendsExactlyTheTextAndDeliversTheReply) {
    const SentCase& c = GetParam();
    FakeService service(ScriptedReply::bytes("pong"));
    if (c.after_init) {
        ReplyBuffer init_buffer;
        // A buffer apart from the one under test, because the library overwrites the size with the
        // reply's length.
        ASSERT_EQ(ORVIX_OK, initialize(service.port(), init_buffer.data(), &init_buffer.size));
    }
    // Set after the initialisation because the count is that of the text under test:
    // "0|!orvix_init" has 13 bytes, "0|ping" has 6.
    service.expect_request_bytes(c.expected.size());
    ReplyBuffer buffer(16);

    EXPECT_EQ(ORVIX_OK, c.call(service.port(), buffer));
    EXPECT_EQ(c.expected, service.last_request());
    // The size goes in as 16, the room for the reply, and comes back as 4, its length. The zero
    // byte sits at index 4 and is not counted.
    EXPECT_EQ(4, buffer.size);
    EXPECT_EQ("pong", buffer.reply());
    EXPECT_EQ('\0', buffer.bytes[4]);
}

// The limit covers the whole text, id and separator included. With 16383 bytes, "0|" leaves 16381
// for the data.
const std::string longest_data_for_id_0(ORVIX_REQUEST_TEXT_LIMIT - 2, 'x');  // after "0|"
// "-2147483648|" takes 12 bytes, 11 for the number and one for the separator, so the data may have
// 16371.
const std::string longest_data_for_min_id(ORVIX_REQUEST_TEXT_LIMIT - 12, 'y');

INSTANTIATE_TEST_SUITE_P(
    Calls, SentBytes,
    ::testing::Values(
        SentCase{"initialize",
                 [](std::uint16_t port, ReplyBuffer& b) {
                     return initialize(port, b.data(), &b.size);
                 },
                 "0|!orvix_init"},
        SentCase{"initialize_id_7",
                 [](std::uint16_t port, ReplyBuffer& b) {
                     return initialize_id(7, port, b.data(), &b.size);
                 },
                 "7|!orvix_init"},
        SentCase{"initialize_id_negative",
                 [](std::uint16_t port, ReplyBuffer& b) {
                     return initialize_id(-5, port, b.data(), &b.size);
                 },
                 "-5|!orvix_init"},
        SentCase{"initialize_id_most_negative",
                 [](std::uint16_t port, ReplyBuffer& b) {
                     // The longest id in text form; its magnitude does not fit in an int32_t, so
                     // printing it by negating first would overflow.
                     return initialize_id(INT32_MIN, port, b.data(), &b.size);
                 },
                 "-2147483648|!orvix_init"},
        SentCase{"request",
                 [](std::uint16_t, ReplyBuffer& b) { return request("ping", 0, b.data(), &b.size); },
                 "0|ping", true},
        SentCase{"request_id_ignores_reserved",
                 [](std::uint16_t, ReplyBuffer& b) {
                     // A reserved value other than 0 must have no effect: nothing of it appears in
                     // the expected text.
                     return request_id(3, "ping", 0x7eadbeef, b.data(), &b.size);
                 },
                 "3|ping", true},
        SentCase{"request_empty_data",
                 [](std::uint16_t, ReplyBuffer& b) { return request("", -1, b.data(), &b.size); },
                 "0|", true},
        SentCase{"request_data_with_separator",
                 [](std::uint16_t, ReplyBuffer& b) { return request("a|b", 0, b.data(), &b.size); },
                 "0|a|b", true},
        SentCase{"request_data_with_percent_signs",
                 [](std::uint16_t, ReplyBuffer& b) {
                     // The data must go out as plain text. If it were used as a format string, the
                     // percent signs would be taken as conversions.
                     return request_id(1, "100%s%i%%", 0, b.data(), &b.size);
                 },
                 "1|100%s%i%%", true},
        SentCase{"request_longest_data",
                 [](std::uint16_t, ReplyBuffer& b) {
                     return request(longest_data_for_id_0.c_str(), 0, b.data(), &b.size);
                 },
                 "0|" + longest_data_for_id_0, true},
        SentCase{"request_id_longest_data_for_most_negative_id",
                 [](std::uint16_t, ReplyBuffer& b) {
                     return request_id(INT32_MIN, longest_data_for_min_id.c_str(), 0, b.data(),
                                       &b.size);
                 },
                 "-2147483648|" + longest_data_for_min_id, true}),
    [](const ::testing::TestParamInfo<SentCase>& info) { return std::string(info.param.name); });

// --- What lands in the host's buffer ---------------------------------------

struct ReplyCase {
    const char* name;
    ScriptedReply script;
    std::int32_t entry_size;
    std::string delivered;
};

class ReplyDelivery : public QuietTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyDelivery, DeliversWhatOneReceiveReturnsAndAZeroByte) {
    const ReplyCase& c = GetParam();
    FakeService service(c.script);
    // The zero byte comes on top of the entry size. With size 8 and an 8-byte reply it lands at
    // index 8, so the guard byte has to lie after that.
    ReplyBuffer buffer(c.entry_size);
    buffer.bytes.push_back(untouched_byte);  // one byte past the contract's buffer

    ASSERT_EQ(ORVIX_OK, initialize(service.port(), buffer.data(), &buffer.size));
    EXPECT_EQ(static_cast<std::int32_t>(c.delivered.size()), buffer.size);
    EXPECT_EQ(c.delivered, buffer.reply());
    EXPECT_EQ('\0', buffer.bytes[c.delivered.size()]);
    EXPECT_EQ(untouched_byte, buffer.bytes.back()) << "wrote past the host's buffer";
}

// A reply that is too long is cut without an error: 3 bytes of room turn "abcdefgh" into "abc".
// With room for 0 the zero byte is still written. A peer that closes without a reply counts as a
// success with an empty one, and of a reply in two parts only the first is delivered, since the
// library receives once.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyDelivery,
    ::testing::Values(
        ReplyCase{"short_reply", ScriptedReply::bytes("OK 0"), 64, "OK 0"},
        ReplyCase{"reply_filling_the_buffer", ScriptedReply::bytes("12345678"), 8, "12345678"},
        ReplyCase{"reply_longer_than_the_buffer", ScriptedReply::bytes("abcdefgh"), 3, "abc"},
        ReplyCase{"zero_entry_size", ScriptedReply::bytes("abc"), 0, ""},
        ReplyCase{"closed_without_reply", ScriptedReply::close_without_reply(), 64, ""},
        ReplyCase{"zero_byte_inside", ScriptedReply::bytes(std::string("ab\0cd", 5)), 64,
                  std::string("ab\0cd", 5)},
        ReplyCase{"reply_in_two_parts", ScriptedReply::in_two_parts("first", "second"), 64,
                  "first"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// --- Refusals and failures leave the buffer alone ---------------------------

class Refusals : public QuietTest {};

TEST_F(Refusals, PortZeroIsStoredAndRefused) {
    FakeService service;
    ReplyBuffer buffer;
    // A working port is stored first, so that the request further down would succeed if the
    // refused call had left it in place.
    ASSERT_EQ(ORVIX_OK, initialize(service.port(), buffer.data(), &buffer.size));

    ReplyBuffer refused(32);
    EXPECT_EQ(ORVIX_REFUSED, initialize(0, refused.data(), &refused.size));
    EXPECT_EQ(ORVIX_REFUSED, request("after", 0, refused.data(), &refused.size));
    EXPECT_EQ(32, refused.size);
    EXPECT_TRUE(refused.untouched());
    // The one request is the opening initialisation. Both refused calls must have returned before
    // opening a connection.
    EXPECT_EQ(1u, service.requests().size()) << "a refused call connected";
}

struct BadArgumentCase {
    const char* name;
    std::function<std::int32_t(std::uint16_t port, ReplyBuffer&)> call;
};

class BadArguments : public QuietTest, public ::testing::WithParamInterface<BadArgumentCase> {};

TEST_P(BadArguments, AreRefusedBeforeConnecting) {
    FakeService service;
    ReplyBuffer init_buffer;
    // With a good port stored, the bad argument is the only reason left for a refusal.
    ASSERT_EQ(ORVIX_OK, initialize(service.port(), init_buffer.data(), &init_buffer.size));
    ReplyBuffer buffer(32);

    EXPECT_EQ(ORVIX_REFUSED, GetParam().call(service.port(), buffer));
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(1u, service.requests().size()) << "a refused call connected";
}

// One byte more than the longest data accepted: "0|" and 16382 bytes make 16384, one over the
// limit.
const std::string too_long_for_id_0(ORVIX_REQUEST_TEXT_LIMIT - 1, 'x');
const std::string too_long_for_min_id(ORVIX_REQUEST_TEXT_LIMIT - 11, 'y');

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadArguments,
    ::testing::Values(
        BadArgumentCase{"null_response",
                        [](std::uint16_t, ReplyBuffer& b) {
                            return request("x", 0, nullptr, &b.size);
                        }},
        BadArgumentCase{"null_response_size",
                        [](std::uint16_t, ReplyBuffer& b) {
                            return request("x", 0, b.data(), nullptr);
                        }},
        BadArgumentCase{"negative_response_size",
                        [](std::uint16_t, ReplyBuffer& b) {
                            // The test looks at its own buffer only, so this case checks for
                            // itself that the negative size is left as it was.
                            std::int32_t size = -1;
                            const std::int32_t result = request("x", 0, b.data(), &size);
                            EXPECT_EQ(-1, size);
                            return result;
                        }},
        BadArgumentCase{"null_response_on_initialize",
                        [](std::uint16_t port, ReplyBuffer& b) {
                            return initialize_id(4, port, nullptr, &b.size);
                        }},
        BadArgumentCase{"null_data",
                        [](std::uint16_t, ReplyBuffer& b) {
                            return request(nullptr, 0, b.data(), &b.size);
                        }},
        BadArgumentCase{"data_one_byte_too_long",
                        [](std::uint16_t, ReplyBuffer& b) {
                            return request(too_long_for_id_0.c_str(), 0, b.data(), &b.size);
                        }},
        BadArgumentCase{"data_one_byte_too_long_for_most_negative_id",
                        [](std::uint16_t, ReplyBuffer& b) {
                            return request_id(INT32_MIN, too_long_for_min_id.c_str(), 0, b.data(),
                                              &b.size);
                        }}),
    [](const ::testing::TestParamInfo<BadArgumentCase>& info) {
        return std::string(info.param.name);
    });

// A reset fails the call and leaves the buffer alone. Wine at times hands a
// reset to a waiting recv as an orderly close, which the library delivers, as
// it should, as an empty reply: under Wine that outcome is let through too.
void expect_failure_by_reset(std::int32_t result, const ReplyBuffer& buffer,
                             std::int32_t entry_size) {
    // Under Wine a result of ORVIX_OK is accepted only together with an empty reply: size 0 and a
    // zero byte at the start. Elsewhere it falls through and fails the test.
    if (result == ORVIX_OK && running_under_wine()) {
        EXPECT_EQ(0, buffer.size);
        EXPECT_EQ('\0', buffer.bytes[0]);
        return;
    }
    EXPECT_EQ(ORVIX_FAILED, result);
    // A failed call must leave the size as it was on entry, so a host can call again with the same
    // buffer and size.
    EXPECT_EQ(entry_size, buffer.size);
    EXPECT_TRUE(buffer.untouched());
}

// What a failing initialisation meets: the port to call, and whatever must
// live while the call runs.
struct FailureCase {
    const char* name;
    // Sets up the peer, stores it in `held` and returns the port to call. The type is erased
    // because cases use different fixtures, and a case with no peer leaves `held` empty.
    std::function<std::int32_t(std::shared_ptr<void>& held)> target;
    bool by_reset;  // the peer resets: under Wine an empty reply may stand
};

class Failures : public QuietTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, FailAndLeaveTheBufferAlone) {
    // Declared before the call and destroyed at the end of the test, so the peer is there
    // throughout the call.
    std::shared_ptr<void> held;
    const std::int32_t port = GetParam().target(held);
    ReplyBuffer buffer(32);
    const std::int32_t result = initialize(port, buffer.data(), &buffer.size);
    if (GetParam().by_reset) {
        expect_failure_by_reset(result, buffer, 32);
    } else {
        // ORVIX_FAILED and not ORVIX_REFUSED, also for port 65536: the stored number is not 0 and
        // so passes the argument check, but its low 16 bits are 0 and the connection to that port
        // fails.
        EXPECT_EQ(ORVIX_FAILED, result);
        EXPECT_EQ(32, buffer.size);
        EXPECT_TRUE(buffer.untouched());
    }
}

// A fixture made for one case, kept alive by `held`; returns its port.
template <typename Fixture, typename... Arguments>
std::int32_t hold(std::shared_ptr<void>& held, Arguments&&... arguments) {
    auto fixture = std::make_shared<Fixture>(std::forward<Arguments>(arguments)...);
    // The pointer to void keeps the deleter made for Fixture, so dropping `held` still runs the
    // right destructor.
    held = fixture;
    return fixture->port();
}

// With the reset at once, whether it lands before the send or after it, the
// call fails and the host lives on (on Linux with SIGPIPE at its default).
INSTANTIATE_TEST_SUITE_P(
    Peers, Failures,
    ::testing::Values(
        FailureCase{"no_service_listening",
                    [](std::shared_ptr<void>& held) { return hold<RefusingLoopbackPort>(held); },
                    false},
        FailureCase{"reset_instead_of_reply",
                    [](std::shared_ptr<void>& held) {
                        return hold<FakeService>(held, ScriptedReply::reset());
                    },
                    true},
        FailureCase{"reset_at_once",
                    [](std::shared_ptr<void>& held) {
                        return hold<FakeService>(held, ScriptedReply::reset_at_once());
                    },
                    true},
        FailureCase{"port_65536_connects_to_port_zero",
                    [](std::shared_ptr<void>&) { return 65536; }, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// --- The stored port --------------------------------------------------------

class StoredPort : public QuietTest {};

TEST_F(StoredPort, OnlyTheLowSixteenBitsAreUsedToConnect) {
    FakeService service;
    ReplyBuffer buffer;
    // If the fixture has port 50000, this passes 115536, whose low 16 bits are 50000 again.
    EXPECT_EQ(ORVIX_OK, initialize(65536 + service.port(), buffer.data(), &buffer.size));
    // The size now holds the length of the first reply, which limits this one. That does no harm,
    // since only the result and the text sent are checked.
    EXPECT_EQ(ORVIX_OK, request("high bits", 0, buffer.data(), &buffer.size));
    EXPECT_EQ("0|high bits", service.last_request());
}

TEST_F(StoredPort, ASecondInitializationMovesLaterRequests) {
    FakeService first;
    FakeService second;
    ReplyBuffer buffer;
    ASSERT_EQ(ORVIX_OK, initialize(first.port(), buffer.data(), &buffer.size));
    ASSERT_EQ(ORVIX_OK, initialize(second.port(), buffer.data(), &buffer.size));
    // The two initialisations have set the size to their replies' lengths, so the room is put back
    // before the next call.
    buffer.size = 256;
    ASSERT_EQ(ORVIX_OK, request("where", 0, buffer.data(), &buffer.size));
    EXPECT_EQ(1u, first.requests().size());
    ASSERT_EQ(2u, second.requests().size());
    EXPECT_EQ("0|where", second.requests()[1]);
}

TEST_F(StoredPort, SurvivesAFailedInitialization) {
    RefusingLoopbackPort refusing;
    ReplyBuffer buffer;
    // The failure comes from the connection, after the port has been stored; the request below
    // relies on that stored port without another initialisation. The size is unchanged by the
    // failure, so the buffer can be used again as it is.
    ASSERT_EQ(ORVIX_FAILED, initialize_id(2, refusing.port(), buffer.data(), &buffer.size));

    // The same port, listened on at last.
    FakeService late(ScriptedReply::bytes("late"), refusing.release());
    EXPECT_EQ(ORVIX_OK, request_id(2, "now", 0, buffer.data(), &buffer.size));
    EXPECT_EQ("late", buffer.reply());
    EXPECT_EQ("2|now", late.last_request());
}

// --- A host written in C ----------------------------------------------------

TEST_F(QuietTest, AHostWrittenInCReachesAllFourCalls) {
    FakeService service(ScriptedReply::bytes("from service"));
    ReplyBuffer buffer(64);
    std::int32_t results[4] = {7, 7, 7, 7};

    // 12 is the length of "from service". The C code keeps a separate size for each call, so an
    // earlier reply does not shrink the room of a later one, while all four write into the same
    // response buffer.
    EXPECT_EQ(12, c_host_call_all(service.port(), buffer.data(), 64, results));
    for (std::int32_t result : results) EXPECT_EQ(ORVIX_OK, result);
    const std::vector<std::string> expected{"0|!orvix_init", "9|!orvix_init", "0|from C",
                                            "9|from C"};
    // The calls without an id send 0, and the list also fixes the order in which the C code makes
    // them.
    EXPECT_EQ(expected, service.requests());
}

}  // namespace
}  // namespace orvix::testing
