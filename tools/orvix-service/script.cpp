#include "orvix-service/script.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/text_escape.h"
#include "orvix-service/json_bytes.h"

namespace orvix::tools {
namespace {

using nlohmann::json;

// A script larger than this is refused rather than read.
constexpr std::size_t largest_script = 64 * 1024 * 1024;
constexpr std::int64_t longest_pause_ms = 3'600'000;
// The longest request the service reads, which a placeholder may bring.
constexpr std::size_t longest_request = 64 * 1024;
// The longest reply a template may fill in for one request.
constexpr std::size_t longest_filled_reply = 1024 * 1024;
// Deeper than any script or record line nests (a rule's match is at 5).
constexpr std::size_t deepest_nesting = 32;

// Throws the refusal of `path`'s script at `where`.
class Refusal {
public:
    explicit Refusal(std::string path) : path_(std::move(path)) {}

    [[noreturn]] void at(const std::string& where, const std::string& what) const {
        throw ScriptError(path_ + ": " + (where.empty() ? "/" : where) + ": " + what);
    }

private:
    std::string path_;
};

void only_keys(const json& object, const std::set<std::string>& allowed, const std::string& where,
               const Refusal& refuse) {
    if (!object.is_object()) refuse.at(where, "must be an object");
    for (auto item = object.begin(); item != object.end(); ++item) {
        if (allowed.count(item.key()) == 0) {
            std::string names;
            for (const std::string& name : allowed) names += (names.empty() ? "" : ", ") + name;
            refuse.at(where + "/" + item.key(), "unknown key; a key here is one of " + names);
        }
    }
}

std::string string_at(const json& value, const std::string& where, const Refusal& refuse) {
    if (!value.is_string()) refuse.at(where, "must be a string");
    return value.get<std::string>();
}

std::int64_t integer_at(const json& value, std::int64_t least, std::int64_t most,
                        const std::string& where, const Refusal& refuse) {
    if (!value.is_number_integer()) refuse.at(where, "must be an integer");
    const std::string range = "must be from " + std::to_string(least) + " to " + std::to_string(most);
    // A number past the signed range is read unsigned, and must not wrap.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(most)) {
        refuse.at(where, range);
    }
    const auto number = value.get<std::int64_t>();
    if (number < least || number > most) refuse.at(where, range);
    return number;
}

TextMatch text_match_at(const json& value, const std::string& where, const Refusal& refuse) {
    if (value.is_string()) return TextMatch::of(TextMatch::How::exact, value.get<std::string>());
    only_keys(value, {"exact", "prefix", "glob"}, where, refuse);
    if (value.size() != 1) refuse.at(where, "needs exactly one of exact, prefix or glob");
    const auto item = value.begin();
    const TextMatch::How how = item.key() == "exact"    ? TextMatch::How::exact
                               : item.key() == "prefix" ? TextMatch::How::prefix
                                                        : TextMatch::How::glob;
    return TextMatch::of(how, string_at(*item, where + "/" + item.key(), refuse));
}

bool names_a_placeholder(std::string_view text) {
    return text.find("{id}") != std::string_view::npos ||
           text.find("{payload}") != std::string_view::npos ||
           text.find("{text}") != std::string_view::npos;
}

// The longest reply `text` can fill in: each placeholder as long as the
// longest request could make it.
std::size_t longest_filled_in(std::string_view text) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "{id}") == 0) {
            longest += 11;
            i += 4;
        } else if (text.compare(i, 9, "{payload}") == 0 || text.compare(i, 6, "{text}") == 0) {
            longest += longest_request;
            i += text[i + 1] == 'p' ? 9 : 6;
        } else {
            ++longest;
            ++i;
        }
    }
    return longest;
}

Answer answer_at(const json& spec, const std::string& where, const Refusal& refuse) {
    only_keys(spec, {"text", "bytes", "base64", "close", "reset", "delay_ms", "split_ms", "split_at"},
              where, refuse);
    Answer answer;
    int actions = 0;
    if (spec.contains("text")) {
        answer.reply = string_at(spec["text"], where + "/text", refuse);
        answer.fill_in = names_a_placeholder(answer.reply);
        if (answer.fill_in && longest_filled_in(answer.reply) > longest_filled_reply) {
            refuse.at(where + "/text", "could fill in more than " +
                                           std::to_string(longest_filled_reply / (1024 * 1024)) +
                                           " MiB for one request");
        }
        ++actions;
    }
    if (spec.contains("bytes")) {
        std::string error;
        const auto bytes = unescape_bytes(string_at(spec["bytes"], where + "/bytes", refuse), error);
        if (!bytes) refuse.at(where + "/bytes", error);
        answer.reply = *bytes;
        ++actions;
    }
    if (spec.contains("base64")) {
        const auto bytes = base64_decoded(string_at(spec["base64"], where + "/base64", refuse));
        if (!bytes) refuse.at(where + "/base64", "is not base64");
        answer.reply = *bytes;
        ++actions;
    }
    for (const char* ending : {"close", "reset"}) {
        if (!spec.contains(ending)) continue;
        if (spec[ending] != true) refuse.at(where + "/" + ending, "must be true");
        answer.action = std::string(ending) == "close" ? Answer::Action::close : Answer::Action::reset;
        ++actions;
    }
    if (actions != 1) refuse.at(where, "needs exactly one of text, bytes, base64, close or reset");
    if (spec.contains("delay_ms")) {
        answer.delay = std::chrono::milliseconds(
            integer_at(spec["delay_ms"], 0, longest_pause_ms, where + "/delay_ms", refuse));
    }
    if (spec.contains("split_ms")) {
        if (answer.action != Answer::Action::reply) refuse.at(where + "/split_ms", "splits a reply only");
        answer.split_pause = std::chrono::milliseconds(
            integer_at(spec["split_ms"], 0, longest_pause_ms, where + "/split_ms", refuse));
    }
    if (spec.contains("split_at")) {
        if (!answer.split_pause) refuse.at(where + "/split_at", "goes with split_ms");
        answer.split_at = static_cast<std::size_t>(
            integer_at(spec["split_at"], 0, INT32_MAX, where + "/split_at", refuse));
    }
    return answer;
}

void read_match(const json& match, const std::string& where, const Refusal& refuse, Rule& rule) {
    only_keys(match, {"kind", "id", "payload", "text"}, where, refuse);
    if (match.contains("kind")) {
        const std::string kind = string_at(match["kind"], where + "/kind", refuse);
        if (kind == "init") {
            rule.kind = RequestText::Kind::init;
        } else if (kind == "request") {
            rule.kind = RequestText::Kind::request;
        } else if (kind == "other") {
            rule.kind = RequestText::Kind::other;
        } else {
            refuse.at(where + "/kind", "must be \"init\", \"request\" or \"other\"");
        }
    }
    if (match.contains("id")) {
        rule.id = static_cast<std::int32_t>(
            integer_at(match["id"], INT32_MIN, INT32_MAX, where + "/id", refuse));
    }
    if (match.contains("payload")) rule.payload = text_match_at(match["payload"], where + "/payload", refuse);
    if (match.contains("text")) rule.text = text_match_at(match["text"], where + "/text", refuse);
}

Rule rule_at(const json& spec, const std::string& where, const Refusal& refuse, bool with_match) {
    std::set<std::string> keys{"name", "reply", "replies"};
    if (with_match) keys.insert("match");
    only_keys(spec, keys, where, refuse);
    Rule rule;
    rule.name = spec.contains("name") ? string_at(spec["name"], where + "/name", refuse) : where;
    if (spec.contains("match")) read_match(spec["match"], where + "/match", refuse, rule);
    if (spec.contains("reply") == spec.contains("replies")) {
        refuse.at(where, "needs exactly one of reply or replies");
    }
    if (spec.contains("reply")) {
        rule.answers.push_back(answer_at(spec["reply"], where + "/reply", refuse));
    } else {
        const json& replies = spec["replies"];
        if (!replies.is_array() || replies.empty()) {
            refuse.at(where + "/replies", "must be an array of one reply or more");
        }
        for (std::size_t i = 0; i < replies.size(); ++i) {
            rule.answers.push_back(
                answer_at(replies[i], where + "/replies/" + std::to_string(i), refuse));
        }
    }
    for (Answer& answer : rule.answers) answer.rule = rule.name;
    return rule;
}

std::string read_whole(const std::string& path) {
    errno = 0;
    // The name in UTF-8, opened as the system names it (UTF-16 on Windows).
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    if (!file) {
        // The system's reason, where opening the file set one.
        const int reason = errno;
        throw ScriptError(path + ": cannot be read" +
                          (reason != 0 ? ": " + std::generic_category().message(reason) : ""));
    }
    // Read in pieces rather than by its size, which a pipe does not tell.
    std::string content;
    char piece[64 * 1024];
    while (file.read(piece, sizeof piece) || file.gcount() > 0) {
        content.append(piece, static_cast<std::size_t>(file.gcount()));
        if (content.size() > largest_script) {
            throw ScriptError(path + ": larger than " +
                              std::to_string(largest_script / (1024 * 1024)) + " MiB");
        }
    }
    // A UTF-8 byte order mark, as some editors save a file, is no content.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    return content;
}

// Refuses a key that an object holds twice (the parser would keep the last
// one silently) and nesting deeper than a script can use (each level costs
// the parser memory), as the text is parsed.
class ParseGuard {
public:
    explicit ParseGuard(std::string where) : where_(std::move(where)) {}

    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            if (static_cast<std::size_t>(depth) >= deepest_nesting) {
                throw ScriptError(where_ + ": nested deeper than " + std::to_string(deepest_nesting) +
                                  " levels");
            }
            keys_.emplace_back();
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!keys_.empty()) keys_.pop_back();
            break;
        case json::parse_event_t::key:
            if (!keys_.empty() && !keys_.back().insert(parsed.get<std::string>()).second) {
                throw ScriptError(where_ + ": the key \"" + parsed.get<std::string>() +
                                  "\" stands twice in one object");
            }
            break;
        case json::parse_event_t::value:
            break;
        }
        return true;
    }

private:
    std::string where_;
    std::vector<std::set<std::string>> keys_;
};

// `text` parsed under the guard; a discarded value for a syntax error.
json parse_guarded(const std::string& text, const std::string& where) {
    return json::parse(text, ParseGuard(where), false);
}

// "line L, column C: what", from nlohmann's own message.
std::string parse_failure(const json::parse_error& error) {
    std::string what = error.what();
    const std::size_t at = what.find("parse error at ");
    return at == std::string::npos ? what : what.substr(at + 15);
}

// Throws the parser's own words on the syntax error in `text`.
void refuse_syntax(const std::string& text, const std::string& where) {
    try {
        const json checked = json::parse(text);
        static_cast<void>(checked);
    } catch (const json::parse_error& error) {
        throw ScriptError(where + ": " + parse_failure(error));
    }
}

bool looks_like_a_record_line(const json& value) {
    return value.is_object() && value.contains("ended");
}

// A record's answers as rules: one rule per request text, its answers in
// the order recorded.
std::vector<Rule> rules_of_record(const std::string& content, const std::string& path) {
    std::vector<Rule> rules;
    std::map<std::string, std::size_t> rule_of_text;
    std::istringstream lines(content);
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::string where = "line " + std::to_string(number);
        const json entry = parse_guarded(line, path + ": " + where);
        if (entry.is_discarded()) refuse_syntax(line, path + ": " + where);
        const Refusal refuse(path);
        if (!looks_like_a_record_line(entry)) refuse.at(where, "is not a record line (no \"ended\")");
        if (!entry.contains("request") || entry["request"].is_null()) continue;  // nothing was asked
        const auto bytes_of = [&](const json& value, const std::string& field) {
            if (value.is_object() && value.contains("text") && value["text"].is_string()) {
                return value["text"].get<std::string>();
            }
            if (value.is_object() && value.contains("base64") && value["base64"].is_string()) {
                if (auto decoded = base64_decoded(value["base64"].get<std::string>())) return *decoded;
            }
            refuse.at(where + "/" + field, "must be {\"text\": ...} or {\"base64\": ...}");
        };
        const std::string text = bytes_of(entry["request"], "request");
        const std::string ended = entry["ended"].is_string() ? entry["ended"].get<std::string>() : "";
        Answer answer;
        answer.rule = "record " + where;
        if (ended == "answered") {
            if (!entry.contains("reply") || entry["reply"].is_null()) refuse.at(where, "answered, with no reply");
            answer.reply = bytes_of(entry["reply"], "reply");
        } else if (ended == "closed") {
            answer.action = Answer::Action::close;
        } else if (ended == "reset") {
            answer.action = Answer::Action::reset;
        } else {
            continue;  // ended by the service itself (cut off, idle, a stop): no answer to replay
        }
        const auto [place, added] = rule_of_text.emplace(text, rules.size());
        if (added) {
            Rule rule;
            rule.name = answer.rule;
            rule.text = TextMatch::of(TextMatch::How::exact, text);
            rules.push_back(std::move(rule));
        }
        rules[place->second].answers.push_back(std::move(answer));
    }
    return rules;
}

std::string filled_in(const std::string& reply, const RequestText& request, std::string_view text) {
    const std::size_t separator = text.find('|');
    const std::string_view id = request.id && separator != std::string_view::npos
                                    ? text.substr(0, separator)
                                    : std::string_view();
    std::string filled;
    for (std::size_t i = 0; i < reply.size();) {
        if (reply.compare(i, 4, "{id}") == 0) {
            filled += id;
            i += 4;
        } else if (reply.compare(i, 9, "{payload}") == 0) {
            filled += request.payload;
            i += 9;
        } else if (reply.compare(i, 6, "{text}") == 0) {
            filled += text;
            i += 6;
        } else {
            filled += reply[i++];
        }
    }
    return filled;
}

}  // namespace

TextMatch TextMatch::of(How how, std::string bytes) {
    TextMatch match{how, std::move(bytes), nullptr};
    if (how == How::glob) match.glob = std::make_shared<const Glob>(match.bytes);
    return match;
}

bool TextMatch::matches(std::string_view text) const {
    switch (how) {
    case How::exact: return text == bytes;
    case How::prefix: return text.substr(0, bytes.size()) == bytes;
    case How::glob: return glob != nullptr && glob->matches(text);
    }
    return false;
}

bool Rule::matches(const RequestText& request, std::string_view whole) const {
    if (kind && *kind != request.kind) return false;
    if (id && (!request.id || *id != *request.id)) return false;
    if (payload && !payload->matches(request.payload)) return false;
    return !text || text->matches(whole);
}

Answer next_answer(Rule& rule, const RequestText& request, std::string_view text) {
    Answer answer = rule.answers[std::min(rule.given, rule.answers.size() - 1)];
    if (rule.given < rule.answers.size()) ++rule.given;
    if (answer.fill_in) {
        answer.reply = filled_in(answer.reply, request, text);
    }
    return answer;
}

Script Script::load(const std::string& path) {
    const std::string content = read_whole(path);
    Script script;
    const json whole = parse_guarded(content, path);
    if (whole.is_discarded() || looks_like_a_record_line(whole)) {
        const std::size_t first = content.find_first_not_of(" \t\r\n");
        // One JSON object a line, or a script with a syntax error.
        bool record = first != std::string::npos && content[first] == '{';
        if (record) {
            const std::size_t end = content.find('\n', first);
            const json head = parse_guarded(content.substr(first, end - first), path + ": line 1");
            record = looks_like_a_record_line(head);
        }
        if (!record) refuse_syntax(content, path);
        script.rules_ = rules_of_record(content, path);
        return script;
    }
    const Refusal refuse(path);
    only_keys(whole, {"rules", "default"}, "", refuse);
    if (whole.contains("rules")) {
        const json& rules = whole["rules"];
        if (!rules.is_array()) refuse.at("/rules", "must be an array");
        script.rules_.reserve(rules.size());
        for (std::size_t i = 0; i < rules.size(); ++i) {
            script.rules_.push_back(rule_at(rules[i], "/rules/" + std::to_string(i), refuse, true));
        }
    }
    if (whole.contains("default")) {
        Rule fallback = rule_at(whole["default"], "/default", refuse, false);
        if (!whole["default"].contains("name")) {
            fallback.name = "default";
            for (Answer& answer : fallback.answers) answer.rule = "default";
        }
        script.default_ = std::move(fallback);
    }
    return script;
}

std::optional<Answer> Script::answer(std::string_view text) {
    const RequestText request = RequestText::of(text);
    for (Rule& rule : rules_) {
        if (rule.matches(request, text)) return next_answer(rule, request, text);
    }
    if (default_) return next_answer(*default_, request, text);
    return std::nullopt;
}

}  // namespace orvix::tools
