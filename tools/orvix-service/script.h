// A script of rules for orvix-service as a test double (--script FILE):
// rules that match a request by its kind, client id and payload and give an
// answer, or a sequence of answers, the first matching rule winning. The
// file is JSON (docs/testing.md has the whole format); a record written by
// --record is a script too, which replays the answers it holds. A script
// that cannot be used is refused whole at start.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvix-service/answer.h"
#include "orvix-service/glob.h"

namespace orvix::tools {

// Why a script was refused: "FILE: WHERE: WHAT", WHERE a JSON pointer
// ("/rules/2/match/kind") or a line and column.
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a rule matches a text: exactly, by its start, or by a glob pattern.
struct TextMatch {
    enum class How { exact, prefix, glob };
    How how = How::exact;
    std::string bytes;
    std::shared_ptr<const Glob> glob;  // `bytes` compiled, for How::glob

    static TextMatch of(How how, std::string bytes);
    bool matches(std::string_view text) const;
};

struct Rule {
    std::string name;  // for the record; its JSON pointer when the script names none
    std::optional<RequestText::Kind> kind;
    std::optional<std::int32_t> id;
    std::optional<TextMatch> payload;
    std::optional<TextMatch> text;  // the whole request text
    // The answers in turn, the last one again once all have been given. A
    // reply's text may name {id}, {payload} and {text}.
    std::vector<Answer> answers;
    std::size_t given = 0;

    bool matches(const RequestText& request, std::string_view text) const;
};

class Script {
public:
    // Reads `path`: a JSON script, or a record (one JSON object a line).
    // Throws ScriptError.
    static Script load(const std::string& path);

    // The answer of the first rule that matches, or of the script's default;
    // empty when neither does.
    std::optional<Answer> answer(std::string_view text);

    std::size_t rule_count() const { return rules_.size(); }

private:
    std::vector<Rule> rules_;
    std::optional<Rule> default_;
};

// An answer of `rule` to `text`: its next one in turn, with the reply's
// placeholders filled in.
Answer next_answer(Rule& rule, const RequestText& request, std::string_view text);

}  // namespace orvix::tools
