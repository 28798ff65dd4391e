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
// A reply in more parts than this would be a byte at a time for long.
constexpr std::int64_t largest_piece_count = 1024;

// Throws the refusal of `path`'s script at `where`.
class Refusal {
public:
    explicit Refusal(std::string path) : path_(std::move(path)) {}

    // An empty `where` is the document's root, shown as "/". Since this never returns, code after
    // a call can rely on the check having passed.
    [[noreturn]] void at(const std::string& where, const std::string& what) const {
        throw ScriptError(path_ + ": " + (where.empty() ? "/" : where) + ": " + what);
    }

private:
    std::string path_;
};

// Also insists on an object, so callers can go straight on to contains(). They must still ask
// contains() before indexing, as [] on a const json needs the key to exist.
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
    only_keys(spec, {"text", "bytes", "base64", "close", "reset", "hang", "delay_ms", "split_ms",
                     "split_at", "pieces", "reset_after"},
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
    for (const auto& [key, action] : {std::pair{"close", Answer::Action::close},
                                      std::pair{"reset", Answer::Action::reset},
                                      std::pair{"hang", Answer::Action::hang}}) {
        if (!spec.contains(key)) continue;
        if (spec[key] != true) refuse.at(where + "/" + key, "must be true");
        answer.action = action;
        ++actions;
    }
    if (actions != 1) refuse.at(where, "needs exactly one of text, bytes, base64, close, reset or hang");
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
    if (spec.contains("pieces")) {
        if (!answer.split_pause) refuse.at(where + "/pieces", "goes with split_ms");
        if (answer.split_at) refuse.at(where + "/pieces", "goes with split_ms, not with split_at");
        answer.pieces = static_cast<std::size_t>(
            integer_at(spec["pieces"], 2, largest_piece_count, where + "/pieces", refuse));
    }
    if (spec.contains("reset_after")) {
        if (answer.action != Answer::Action::reply) refuse.at(where + "/reset_after", "cuts a reply only");
        if (answer.split_pause) refuse.at(where + "/reset_after", "goes with a whole reply, not split_ms");
        answer.reset_after = static_cast<std::size_t>(
            integer_at(spec["reset_after"], 0, INT32_MAX, where + "/reset_after", refuse));
    }
    return answer;
}

// A key left out leaves its condition in the rule unset, and Rule::matches skips it; an empty
// match therefore takes every request.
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

void read_filter(const json& spec, const std::string& where, const Refusal& refuse, MatchFilter& filter) {
    if (spec.contains("times")) {
        filter.times = integer_at(spec["times"], 0, INT64_MAX, where + "/times", refuse);
    }
    if (spec.contains("every")) {
        filter.every = integer_at(spec["every"], 1, INT64_MAX, where + "/every", refuse);
    }
    if (spec.contains("probability")) {
        const json& value = spec["probability"];
        if (!value.is_number() || value.get<double>() < 0 || value.get<double>() > 1) {
            refuse.at(where + "/probability", "must be a number from 0 to 1");
        }
        filter.probability = value.get<double>();
    }
    if (spec.contains("seed")) {
        if (!filter.probability) refuse.at(where + "/seed", "goes with probability");
        filter.seed = static_cast<std::uint64_t>(
            integer_at(spec["seed"], 0, INT64_MAX, where + "/seed", refuse));
    }
}

Rule rule_at(const json& spec, const std::string& where, const Refusal& refuse, bool with_match,
             const std::string& unnamed_prefix = "") {
    std::set<std::string> keys{"name", "reply", "replies"};
    if (with_match) keys.insert({"match", "times", "every", "probability", "seed"});
    only_keys(spec, keys, where, refuse);
    Rule rule;
    rule.name = spec.contains("name") ? string_at(spec["name"], where + "/name", refuse)
                                      : unnamed_prefix + where;
    if (spec.contains("match")) read_match(spec["match"], where + "/match", refuse, rule);
    read_filter(spec, where, refuse, rule.filter);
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

// "line L, column C: what", from nlohmann's own message.
std::string parse_failure(const json::parse_error& error) {
    std::string what = error.what();
    const std::size_t at = what.find("parse error at ");
    // 15 is the length of "parse error at "; a message without that phrase is kept whole.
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

// record_line writes "ended" on every line, while a script allows only "rules" and "default" at
// its top, so the key tells them apart.
bool looks_like_a_record_line(const json& value) {
    return value.is_object() && value.contains("ended");
}

// A record's answers as rules: one rule per request text, its answers in
// the order recorded.
std::vector<std::shared_ptr<const Rule>> rules_of_record(const std::string& content,
                                                         const std::string& path) {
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
    std::vector<std::shared_ptr<const Rule>> shared;
    for (Rule& rule : rules) shared.push_back(std::make_shared<const Rule>(std::move(rule)));
    return shared;
}

}  // namespace

json parse_guarded(const std::string& text, const std::string& where) {
    return json::parse(text, ParseGuard(where), false);
}

void check_keys(const json& object, const std::set<std::string>& allowed, const std::string& origin) {
    only_keys(object, allowed, "", Refusal(origin));
}

Rule match_of(const json& match, const std::string& origin) {
    Rule rule;
    read_match(match, "/match", Refusal(origin), rule);
    return rule;
}

RuleSet rules_of_script(const json& whole, const std::string& origin, const std::string& unnamed_prefix) {
    const Refusal refuse(origin);
    only_keys(whole, {"rules", "default", "strict"}, "", refuse);
    RuleSet script;
    if (whole.contains("rules")) {
        const json& rules = whole["rules"];
        if (!rules.is_array()) refuse.at("/rules", "must be an array");
        script.rules.reserve(rules.size());
        for (std::size_t i = 0; i < rules.size(); ++i) {
            script.rules.push_back(std::make_shared<const Rule>(
                rule_at(rules[i], "/rules/" + std::to_string(i), refuse, true, unnamed_prefix)));
        }
    }
    if (whole.contains("default")) {
        Rule fallback = rule_at(whole["default"], "/default", refuse, false);
        if (!whole["default"].contains("name")) {
            fallback.name = "default";
            for (Answer& answer : fallback.answers) answer.rule = "default";
        }
        script.fallback = std::make_shared<const Rule>(std::move(fallback));
    }
    if (whole.contains("strict")) {
        if (!whole["strict"].is_boolean()) refuse.at("/strict", "must be true or false");
        script.strict = whole["strict"].get<bool>();
    }
    return script;
}

RuleSet load_script(const std::string& path) {
    const std::string content = read_whole(path);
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
        RuleSet replay;
        replay.rules = rules_of_record(content, path);
        return replay;
    }
    return rules_of_script(whole, path);
}

}  // namespace orvix::tools
