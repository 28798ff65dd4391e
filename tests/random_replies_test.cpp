// Randomized replies against the reply-buffer contract. The buffer is a heap
// block of exactly *response_size + 1 bytes, so a sanitizer catches a one-byte
// overrun. Seeded: a failure prints the seed, and ORVIX_RANDOM_SEED replays
// it; ORVIX_RANDOM_EXCHANGES sets how many exchanges run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orvixlib.h"
#include "support/cout_capture.h"
#include "support/fake_service.h"
#include "support/log_lines.h"

namespace orvix::testing {
namespace {

constexpr int longest_reply = 20000;

std::uint64_t number_from_environment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Exchange {
    std::string reply;  // what the service sends
    ScriptedReply script;
    std::int32_t entry_size;
};

Exchange random_exchange(std::mt19937_64& random) {
    std::uniform_int_distribution<int> length(0, longest_reply);
    std::uniform_int_distribution<int> byte(0, 255);
    Exchange exchange;
    exchange.reply.resize(static_cast<std::size_t>(length(random)));
    for (char& c : exchange.reply) c = static_cast<char>(byte(random));
    exchange.entry_size = length(random);

    // Whole or in up to five pieces; ended by a close or by a reset.
    const bool reset = random() % 2 == 0;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    const int cuts = static_cast<int>(random() % 5);
    for (int i = 0; i < cuts && start < exchange.reply.size(); ++i) {
        const std::size_t end =
            start + random() % (exchange.reply.size() - start + 1);
        pieces.push_back(exchange.reply.substr(start, end - start));
        start = end;
    }
    pieces.push_back(exchange.reply.substr(start));
    exchange.script = ScriptedReply::in_pieces(std::move(pieces), reset);
    return exchange;
}

TEST(RandomReplies, KeepTheReplyBufferContract) {
    const std::uint64_t seed = number_from_environment("ORVIX_RANDOM_SEED", std::random_device{}());
    const std::uint64_t exchanges = number_from_environment("ORVIX_RANDOM_EXCHANGES", 2000);
    SCOPED_TRACE("ORVIX_RANDOM_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    FakeService service;
    {
        CoutCapture quiet;
        std::int32_t size = 0;
        char none[1];
        initialize(service.port(), none, &size);
    }

    for (std::uint64_t i = 0; i < exchanges; ++i) {
        const Exchange exchange = random_exchange(random);
        service.set_reply(exchange.script);
        const auto buffer_size = static_cast<std::size_t>(exchange.entry_size) + 1;
        const std::unique_ptr<char[]> buffer(new char[buffer_size]);
        std::int32_t size = exchange.entry_size;
        CoutCapture capture;
        const std::int32_t result = request("r", 0, buffer.get(), &size);

        const std::string where = "exchange " + std::to_string(i) + ": reply of " +
                                  std::to_string(exchange.reply.size()) + " bytes, entry size " +
                                  std::to_string(exchange.entry_size);
        if (result == ORVIX_FAILED) {
            // Only a reset that came before any byte may fail the receive.
            ASSERT_TRUE(exchange.script.ending == ScriptedReply::Ending::Reset && exchange.reply.empty())
                << where;
            ASSERT_EQ(exchange.entry_size, size) << where;
            continue;
        }
        ASSERT_EQ(ORVIX_OK, result) << where;
        ASSERT_GE(size, 0) << where;
        ASSERT_LE(size, exchange.entry_size) << where;
        const std::string delivered(buffer.get(), static_cast<std::size_t>(size));
        ASSERT_EQ(exchange.reply.substr(0, delivered.size()), delivered) << where;
        ASSERT_EQ('\0', buffer[static_cast<std::size_t>(size)]) << where;

        ASSERT_EQ("", response_line_mismatch(capture.text(), delivered)) << where;
    }
}

}  // namespace
}  // namespace orvix::testing
