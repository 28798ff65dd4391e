// What orvix-service does with one request: the decision a connection
// carries out, whoever made it (the plain service, a script's rule, the
// recording proxy).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::tools {

// A request text taken apart: "ID|PAYLOAD", with ID a decimal int32.
struct RequestText {
    enum class Kind { init, request, other };  // other: no "|", or no id before it
    Kind kind = Kind::other;
    std::optional<std::int32_t> id;
    std::string_view payload;  // after the first "|"; the whole text for other

    static RequestText of(std::string_view text);
};

const char* kind_name(RequestText::Kind kind);

// A rule that a request came nearest to, and the keys it differed in.
struct NearMiss {
    std::string rule;
    std::vector<std::string> differing;
};

struct Answer {
    enum class Action {
        reply,    // send `reply`, after `delay`, in parts `split_pause` apart
        close,    // close in order, after `delay`, with nothing sent
        reset,    // reset, after `delay`
        forward,  // ask the real service and send what it answers
        hang,     // send nothing until the client closes or the service stops
    };
    Action action = Action::reply;
    std::string reply;
    std::chrono::milliseconds delay{0};
    std::optional<std::chrono::milliseconds> split_pause;
    std::optional<std::size_t> split_at;  // where the first part ends; half when empty
    std::size_t pieces = 2;  // with split_pause: the reply in this many even parts
    std::optional<std::size_t> reset_after;  // send this much of the reply, then reset
    bool fill_in = false;  // the reply names {id}, {payload} or {text}, filled in per request
    std::string rule;  // what decided, for the record: "plain", a rule's name, ...
    // For a request no rule matched under strict rules: the rules nearest
    // to it, each with the keys it differed in.
    std::vector<NearMiss> nearest;
};

}  // namespace orvix::tools
