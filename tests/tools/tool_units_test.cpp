// The tools' parts that need no process: options, replies, escapes and the
// service's rule for reading a request.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/text_escape.h"
#include "orvix-call/call_options.h"
#include "orvix-service/reply_policy.h"
#include "orvix-service/request_reader.h"
#include "orvix-service/service_options.h"

namespace orvix::tools {
namespace {

TEST(EscapeBytes, KeepsPrintableTextAndEscapesTheRest) {
    EXPECT_EQ("plain text", escape_bytes("plain text"));
    EXPECT_EQ(R"(\\ \n\r\t\0)", escape_bytes(std::string("\\ \n\r\t\0", 6)));
    EXPECT_EQ(R"(\x01\x7f\xff)", escape_bytes("\x01\x7f\xff"));
}

ParsedCallOptions parse_call(std::vector<const char*> words) {
    words.insert(words.begin(), "orvix-call");
    return parse_call_options(static_cast<int>(words.size()), words.data(), "libDefault.so");
}

TEST(CallOptions, ReadsEveryOption) {
    const ParsedCallOptions parsed = parse_call(
        {"--port", "5555", "--id", "-3", "--size", "0", "--library", "/x.so", "a", "b c"});
    ASSERT_EQ("", parsed.error);
    EXPECT_EQ(5555, parsed.options.port);
    EXPECT_EQ(-3, parsed.options.id);
    EXPECT_EQ(0, parsed.options.reply_size);
    EXPECT_EQ("/x.so", parsed.options.library);
    EXPECT_EQ((std::vector<std::string>{"a", "b c"}), parsed.options.texts);
}

TEST(CallOptions, DefaultsToTheModuleNameAndNoId) {
    const ParsedCallOptions parsed = parse_call({"--port", "1"});
    ASSERT_EQ("", parsed.error);
    EXPECT_EQ("libDefault.so", parsed.options.library);
    EXPECT_FALSE(parsed.options.id.has_value());
    EXPECT_EQ(4096, parsed.options.reply_size);
    EXPECT_TRUE(parsed.options.texts.empty());
}

ParsedServiceOptions parse_service(std::vector<const char*> words) {
    words.insert(words.begin(), "orvix-service");
    return parse_service_options(static_cast<int>(words.size()), words.data());
}

TEST(ServiceOptions, ReadsEveryMode) {
    const ParsedServiceOptions parsed =
        parse_service({"--port", "0", "--reply", "R", "--delay", "5", "--split", "7"});
    ASSERT_EQ("", parsed.error);
    EXPECT_EQ(0, parsed.options.port);
    EXPECT_EQ("R", parsed.options.fixed_reply);
    EXPECT_EQ(5, parsed.options.delay.count());
    ASSERT_TRUE(parsed.options.split_pause.has_value());
    EXPECT_EQ(7, parsed.options.split_pause->count());
    EXPECT_FALSE(parsed.options.close_without_reply);
}

TEST(ReplyPolicy, AnswersByTheRequestsForm) {
    const ServiceOptions plain;
    EXPECT_EQ("OK 12", reply_to("12|!orvix_init", plain));
    EXPECT_EQ("!orvix_init ", reply_to("12|!orvix_init ", plain));
    EXPECT_EQ("data|more", reply_to("1|data|more", plain));
    EXPECT_EQ("ERR no client id", reply_to("no separator", plain));
    ServiceOptions fixed;
    fixed.fixed_reply = "always";
    EXPECT_EQ("always", reply_to("3|!orvix_init", fixed));
}

// A connected pair: what the test writes on one end, read_request reads on
// the other.
class RequestReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_)); }
    void TearDown() override {
        ::close(ends_[0]);
        if (ends_[1] >= 0) ::close(ends_[1]);
    }
    void write_bytes(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(ends_[1], bytes.data(), bytes.size()));
    }
    void close_writer() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }
    ReadRequest read(std::size_t limit = request_limit) { return read_request(ends_[0], limit); }

    int ends_[2] = {-1, -1};
};

TEST_F(RequestReader, TakesWhatHasArrivedWithoutWaitingForTheEnd) {
    write_bytes("7|part one,");
    write_bytes(" part two");
    const ReadRequest request = read();  // the writer stays open, as the library does
    EXPECT_EQ("7|part one, part two", request.bytes);
    EXPECT_FALSE(request.over_limit);
}

TEST_F(RequestReader, AcceptsARequestOfExactlyTheLimit) {
    write_bytes(std::string(1000, 'a'));
    const ReadRequest request = read(1000);
    EXPECT_EQ(1000u, request.bytes.size());
    EXPECT_FALSE(request.over_limit);
}

TEST_F(RequestReader, CutsOffARequestOverTheLimit) {
    write_bytes(std::string(70 * 1024, 'a'));
    const ReadRequest request = read();
    EXPECT_TRUE(request.over_limit);
    EXPECT_EQ(request_limit, request.bytes.size());
}

TEST_F(RequestReader, AClosedConnectionBringsAnEmptyRequest) {
    close_writer();
    const ReadRequest request = read();
    EXPECT_TRUE(request.bytes.empty());
    EXPECT_FALSE(request.failed);
}

}  // namespace
}  // namespace orvix::tools
