// orvix-service's control channel (--control): commands as JSON lines on
// standard input, each answered by one JSON line on standard output after
// the port line. Only the process that started the service holds its
// standard input, so only that process controls it; and the channel is the
// service's lifeline: when standard input closes (the process that started
// it ended, however it ended), the service stops. docs/testing.md has the
// commands.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvix-service/record.h"
#include "orvix-service/rule_book.h"
#include "orvix-service/rules.h"

namespace orvix::tools {

class ControlChannel {
public:
    // Commands change `rules`; `stop` runs when standard input closes or a
    // stop is asked for. Everything runs on `io`'s event loop.
    ControlChannel(asio::io_context& io, RuleBook& rules, std::function<void()> stop);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Starts reading standard input, on a thread of its own.
    void start();

    // Each exchange as it is recorded: the waits it completes are answered.
    void exchange_recorded(const Exchange& exchange);

    // Answers the waits still open, as not met, at the stop.
    void end_waits();

private:
    struct Inbox;
    struct Wait;
    // What a wait may count of an exchange seen before it began.
    struct Seen {
        std::optional<std::string> request;
        Ending ending;
        std::string rule;
    };

    void on_line(const std::string& line);
    void carry_out(const nlohmann::json& command, nlohmann::json& reply);
    void start_wait(const nlohmann::json& command, const nlohmann::json& seq);
    void end_wait(Wait& wait, bool met);
    static bool counts(const Wait& wait, const Seen& seen);
    void answer(const nlohmann::json& reply);

    asio::io_context& io_;
    RuleBook& rules_;
    std::function<void()> stop_;
    std::shared_ptr<Inbox> inbox_;  // shared with the reader thread
    std::list<std::unique_ptr<Wait>> waits_;
    std::deque<Seen> seen_;  // the exchanges so far, the oldest let go past a bound
    std::size_t seen_bytes_ = 0;
    std::size_t seen_dropped_ = 0;
};

}  // namespace orvix::tools
