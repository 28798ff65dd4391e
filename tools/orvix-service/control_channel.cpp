#include "orvix-service/control_channel.h"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "orvix-service/script.h"
#include "orvix-service/service_log.h"

namespace orvix::tools {
namespace {

using nlohmann::json;

// The requests kept for waits that begin later; older ones are let go.
constexpr std::size_t seen_byte_limit = 64 * 1024 * 1024;
// A command line longer than a script may be is not read whole.
constexpr std::size_t longest_command = 64 * 1024 * 1024;
constexpr std::int64_t longest_wait_ms = 3'600'000;

std::optional<std::int32_t> scope_of(const json& command) {
    if (!command.contains("scope") || command["scope"].is_null()) return std::nullopt;
    const json& scope = command["scope"];
    if (!scope.is_number_integer() || (scope.is_number_unsigned() && scope.get<std::uint64_t>() > INT32_MAX) ||
        scope.get<std::int64_t>() < INT32_MIN || scope.get<std::int64_t>() > INT32_MAX) {
        throw ScriptError("control: /scope: must be a client id, an integer of 32 bits");
    }
    return static_cast<std::int32_t>(scope.get<std::int64_t>());
}

// The command's rules, its own keys set apart; a rule without a name is
// named by its scope and place ("scope 7 /rules/0").
RuleSet rules_in(const json& command, std::optional<std::int32_t> scope) {
    json script = json::object();
    for (auto item = command.begin(); item != command.end(); ++item) {
        if (item.key() != "op" && item.key() != "seq" && item.key() != "scope") script[item.key()] = *item;
    }
    return rules_of_script(script, "control", scope ? "scope " + std::to_string(*scope) + " " : "");
}

}  // namespace

// The reader thread's way into the event loop, closed when the channel goes.
struct ControlChannel::Inbox {
    std::mutex mutex;
    ControlChannel* channel = nullptr;
};

struct ControlChannel::Wait {
    explicit Wait(asio::io_context& io) : timer(io) {}

    json seq;
    Rule match;
    std::optional<std::string> ended;
    std::optional<std::string> rule;
    std::size_t count = 1;
    std::size_t found = 0;
    asio::steady_timer timer;
};

ControlChannel::ControlChannel(asio::io_context& io, RuleBook& rules, std::function<void()> stop)
    : io_(io), rules_(rules), stop_(std::move(stop)), inbox_(std::make_shared<Inbox>()) {
    inbox_->channel = this;
}

ControlChannel::~ControlChannel() {
    const std::lock_guard<std::mutex> lock(inbox_->mutex);
    inbox_->channel = nullptr;
}

void ControlChannel::start() {
    // Reading must not flush standard output from the reader's thread, as
    // a tied stream would: only the event loop writes there.
    std::cin.tie(nullptr);
    // Detached: it may wait in its read until the process ends, and it
    // reaches the channel only through the inbox, which it shares.
    std::thread([inbox = inbox_, &io = io_] {
        std::string line;
        bool whole = true;
        for (int got; (got = std::cin.get()) != EOF;) {
            if (got != '\n') {
                if (line.size() < longest_command) line += static_cast<char>(got);
                else whole = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!whole) line = "\x01";  // refused below as a command too long
            const std::lock_guard<std::mutex> lock(inbox->mutex);
            if (inbox->channel == nullptr) return;
            asio::post(io, [channel = inbox->channel, line = std::move(line)] { channel->on_line(line); });
            line.clear();
            whole = true;
        }
        const std::lock_guard<std::mutex> lock(inbox->mutex);
        if (inbox->channel == nullptr) return;
        asio::post(io, [channel = inbox->channel] {
            ServiceLog::instance().line("standard input closed: stopping");
            channel->stop_();
        });
    }).detach();
}

void ControlChannel::answer(const json& reply) {
    std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

void ControlChannel::on_line(const std::string& line) {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    json reply = json::object();
    try {
        if (line == "\x01") throw ScriptError("control: a command longer than 64 MiB");
        const json command = parse_guarded(line, "control");
        if (command.is_discarded() || !command.is_object()) {
            throw ScriptError("control: each line must be one JSON object");
        }
        if (command.contains("seq")) reply["seq"] = command["seq"];
        carry_out(command, reply);
    } catch (const ScriptError& refused) {
        reply["ok"] = false;
        reply["error"] = refused.what();
    } catch (const json::exception& refused) {
        reply["ok"] = false;
        reply["error"] = std::string("control: ") + refused.what();
    }
    if (!reply.empty() && reply.contains("ok")) answer(reply);
}

void ControlChannel::carry_out(const json& command, json& reply) {
    const std::string op = command.contains("op") && command["op"].is_string() ? command["op"].get<std::string>() : "";
    if (op == "rules" || op == "add") {
        const std::optional<std::int32_t> scope = scope_of(command);
        RuleSet rules = rules_in(command, scope);
        if (op == "rules") {
            rules_.set(scope, std::move(rules));
        } else {
            rules_.add(scope, std::move(rules));
        }
        reply["ok"] = true;
    } else if (op == "reset") {
        rules_.reset(scope_of(command));
        reply["ok"] = true;
    } else if (op == "wait") {
        // Answered later, when its exchanges are recorded or its time is up.
        start_wait(command, reply.contains("seq") ? reply["seq"] : json());
    } else if (op == "stop") {
        reply["ok"] = true;
        answer(reply);
        reply = json::object();
        stop_();
    } else {
        throw ScriptError("control: /op: must be \"rules\", \"add\", \"reset\", \"wait\" or \"stop\"");
    }
}

void ControlChannel::start_wait(const json& command, const json& seq) {
    check_keys(command, {"op", "seq", "match", "ended", "rule", "count", "within_ms"}, "control");
    auto wait = std::make_unique<Wait>(io_);
    wait->seq = seq;
    if (command.contains("match")) wait->match = match_of(command["match"], "control");
    for (const char* key : {"ended", "rule"}) {
        if (!command.contains(key)) continue;
        if (!command[key].is_string()) throw ScriptError(std::string("control: /") + key + ": must be a string");
        (std::string(key) == "ended" ? wait->ended : wait->rule) = command[key].get<std::string>();
    }
    std::int64_t within_ms = 0;
    if (command.contains("count")) {
        const json& count = command["count"];
        if (!count.is_number_unsigned() || count.get<std::uint64_t>() > 1'000'000'000) {
            throw ScriptError("control: /count: must be an integer from 0");
        }
        wait->count = count.get<std::size_t>();
    }
    if (command.contains("within_ms")) {
        const json& within = command["within_ms"];
        if (!within.is_number_unsigned() || within.get<std::uint64_t>() > static_cast<std::uint64_t>(longest_wait_ms)) {
            throw ScriptError("control: /within_ms: must be from 0 to " + std::to_string(longest_wait_ms));
        }
        within_ms = within.get<std::int64_t>();
    }
    for (const Seen& seen : seen_) wait->found += counts(*wait, seen) ? 1 : 0;
    // A count of 0 is met only by nothing more than it coming in the time.
    if (wait->count > 0 && wait->found >= wait->count) return end_wait(*wait, true);
    if (within_ms == 0) return end_wait(*wait, wait->found == wait->count);
    Wait& waiting = *wait;
    waits_.push_back(std::move(wait));
    waiting.timer.expires_after(std::chrono::milliseconds(within_ms));
    waiting.timer.async_wait([this, &waiting](const asio::error_code& error) {
        if (!error) end_wait(waiting, waiting.count == 0 ? waiting.found == 0 : waiting.found >= waiting.count);
    });
}

bool ControlChannel::counts(const Wait& wait, const Seen& seen) {
    if (wait.ended && *wait.ended != ending_name(seen.ending)) return false;
    if (wait.rule && *wait.rule != seen.rule) return false;
    const bool keys = wait.match.kind || wait.match.id || wait.match.payload || wait.match.text;
    if (!seen.request) return !keys;
    return wait.match.fits(RequestText::of(*seen.request), *seen.request);
}

void ControlChannel::exchange_recorded(const Exchange& exchange) {
    Seen seen{exchange.request, exchange.ending, exchange.rule};
    for (auto next = waits_.begin(); next != waits_.end();) {
        Wait& wait = **next++;
        if (!counts(wait, seen)) continue;
        ++wait.found;
        if (wait.count > 0 && wait.found >= wait.count) end_wait(wait, true);
        // A wait for none fails at the first.
        else if (wait.count == 0) end_wait(wait, false);
    }
    seen_bytes_ += seen.request ? seen.request->size() : 0;
    seen_.push_back(std::move(seen));
    while (seen_bytes_ > seen_byte_limit && !seen_.empty()) {
        seen_bytes_ -= seen_.front().request ? seen_.front().request->size() : 0;
        seen_.pop_front();
        if (seen_dropped_++ == 0) {
            ServiceLog::instance().line("control: past 64 MiB of requests, the oldest are let go; "
                                        "a wait begun later does not count them");
        }
    }
}

void ControlChannel::end_wait(Wait& wait, bool met) {
    json reply = json::object();
    if (!wait.seq.is_null()) reply["seq"] = wait.seq;
    reply["ok"] = met;
    reply["found"] = wait.found;
    if (!met) reply["error"] = "found " + std::to_string(wait.found) + ", waited for " + std::to_string(wait.count);
    answer(reply);
    asio::error_code ignored;
    wait.timer.cancel();
    for (auto place = waits_.begin(); place != waits_.end(); ++place) {
        if (place->get() == &wait) {
            // Let go from the loop: a handler of its own timer may be running.
            asio::post(io_, [owned = std::shared_ptr<Wait>(std::move(*place))] {});
            waits_.erase(place);
            return;
        }
    }
}

void ControlChannel::end_waits() {
    while (!waits_.empty()) {
        Wait& wait = *waits_.front();
        end_wait(wait, wait.count == 0 && wait.found == 0);
    }
}

}  // namespace orvix::tools
