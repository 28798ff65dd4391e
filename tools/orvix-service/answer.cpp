/*
 * Splits a request text at its first "|" into id and payload, and names the resulting kind. The
 * payload is a view into the caller's text, which must outlive it.
 */
#include "orvix-service/answer.h"

#include <charconv>

namespace orvix::tools {

RequestText RequestText::of(std::string_view text) {
    RequestText parsed;
    parsed.payload = text;
    const std::size_t separator = text.find('|');
    if (separator == std::string_view::npos) return parsed;
    const std::string_view id = text.substr(0, separator);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    // The id must use up everything before the separator: "12x|hi" and "2147483648|hi" both stay
    // other, with the whole text as payload.
    if (id.empty() || error != std::errc() || end != id.data() + id.size()) return parsed;
    parsed.id = value;
    parsed.payload = text.substr(separator + 1);
    parsed.kind = parsed.payload == "!orvix_init" ? Kind::init : Kind::request;
    return parsed;
}

const char* kind_name(RequestText::Kind kind) {
    switch (kind) {
    case RequestText::Kind::init: return "init";
    case RequestText::Kind::request: return "request";
    case RequestText::Kind::other: break;
    }
    return "other";
}

}  // namespace orvix::tools
