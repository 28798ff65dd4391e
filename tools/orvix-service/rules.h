// A script's rules as orvix-service matches them: each matches a request by
// its kind, client id and payload and gives an answer, or a sequence of
// answers, the first matching rule winning. Rules are matched on several
// threads at once and never change once made; what a match changes (the
// answers given, the matches counted) is counted atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvix-service/answer.h"
#include "orvix-service/glob.h"

namespace orvix::tools {

// How a rule matches a text: exactly, by its start, or by a glob pattern.
struct TextMatch {
    enum class How { exact, prefix, glob };
    How how = How::exact;
    std::string bytes;
    std::shared_ptr<const Glob> glob;  // `bytes` compiled, for How::glob

    static TextMatch of(How how, std::string bytes);
    bool matches(std::string_view text) const;
};

// A count shared by the threads that match; a copy starts from its value.
class SharedCount {
public:
    SharedCount() = default;
    SharedCount(const SharedCount& other) : value_(other.value_.load()) {}
    SharedCount& operator=(const SharedCount& other) {
        value_.store(other.value_.load());
        return *this;
    }
    // The count before this one.
    std::uint64_t take() const { return value_.fetch_add(1, std::memory_order_relaxed); }

private:
    mutable std::atomic<std::uint64_t> value_{0};
};

// Which of its matches a rule takes: all of them, its first N, one in N, or
// each with a probability drawn from a seed, so a retry test is the same
// every run.
struct MatchFilter {
    std::optional<std::uint64_t> times;
    std::optional<std::uint64_t> every;
    std::optional<double> probability;
    std::uint64_t seed = 0;

    bool active() const { return times || every || probability; }
    // Whether the match numbered `n` (from 0) is taken.
    bool takes(std::uint64_t n) const;
};

struct Rule {
    std::string name;  // for the record; its JSON pointer when the script names none
    std::optional<RequestText::Kind> kind;
    std::optional<std::int32_t> id;
    std::optional<TextMatch> payload;
    std::optional<TextMatch> text;  // the whole request text
    MatchFilter filter;
    // The answers in turn, the last one again once all have been given. A
    // reply's text may name {id}, {payload} and {text}.
    std::vector<Answer> answers;
    SharedCount given;
    SharedCount matched;  // matches of its keys, for the filter

    // Whether the request fits its keys; the filter is not consulted.
    bool fits(const RequestText& request, std::string_view text) const;
    // The keys that `request` does not fit ("kind", "id", "payload", "text").
    std::vector<std::string> keys_not_fitting(const RequestText& request, std::string_view text) const;
};

// An answer of `rule` to `text`: its next one in turn, with the reply's
// placeholders filled in.
Answer next_answer(const Rule& rule, const RequestText& request, std::string_view text);

// Rules and their default, as one script or one scope of the control
// channel sets them.
// A set's rules are shared with the sets made from it (a rule added to a
// scope), and so are their counts.
struct RuleSet {
    std::vector<std::shared_ptr<const Rule>> rules;
    std::shared_ptr<const Rule> fallback;  // the script's "default"; none when null
    // What no rule or default answers is reset and listed.
    bool strict = false;

    // The answer of the first rule that fits and takes the match, or of the
    // default; empty when neither does, or when `abandon` is set meanwhile
    // (checked before each rule).
    std::optional<Answer> answer(const RequestText& request, std::string_view text,
                                 const std::atomic<bool>* abandon = nullptr) const;
};

// Up to `most` rules of `rules` with the fewest keys the request differs in.
std::vector<NearMiss> nearest_rules(const RuleSet& rules, const RequestText& request,
                                    std::string_view text, std::size_t most);

}  // namespace orvix::tools
