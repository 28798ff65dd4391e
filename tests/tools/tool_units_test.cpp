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
#include "orvix-service/service_options.h"

namespace orvix::tools {
namespace {

TEST(EscapeBytes, KeepsPrintableTextAndEscapesTheRest) {
    EXPECT_EQ("plain text", escape_bytes("plain text"));
    // The length 6 is given because the literal holds a NUL: built from the pointer alone, the
    // string would end before it and `\0` would go untested. The six bytes are backslash, space,
    // newline, carriage return, tab and NUL, and only the space comes out unchanged.
    EXPECT_EQ(R"(\\ \n\r\t\0)", escape_bytes(std::string("\\ \n\r\t\0", 6)));
    // 0x7f is the first byte past the printable range, and 0xff is negative where char is signed,
    // so it also checks that the digits come from the unsigned value.
    EXPECT_EQ(R"(\x01\x7f\xff)", escape_bytes("\x01\x7f\xff"));
}

// Puts a program name in front, since the parser gets an argv whose first word is not an option.
// `words` is a copy, so the insertion stays local.
ParsedCallOptions parse_call(std::vector<const char*> words) {
    words.insert(words.begin(), "orvix-call");
    return parse_call_options(static_cast<int>(words.size()), words.data(), "libDefault.so");
}

// "-3" must be taken as the value of --id and not as another option, and a reply size of 0 is
// accepted. Words left over become texts in their order, with "b c" still one text.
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

// Port 0 is valid here, and close_without_reply stays false because no word asks for it.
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

// Only the exact data `!orvix_init` earns "OK" and the id; one trailing space makes it ordinary
// data, which is echoed. The first `|` alone separates, so "1|data|more" gives "data|more". A
// fixed reply wins even over the init request.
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

}  // namespace
}  // namespace orvix::tools
