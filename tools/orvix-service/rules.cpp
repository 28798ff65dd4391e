#include "orvix-service/rules.h"

#include <algorithm>

namespace orvix::tools {
namespace {

// SplitMix64: a well-spread 64-bit value of each count, for a seeded draw.
std::uint64_t spread(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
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

bool MatchFilter::takes(std::uint64_t n) const {
    if (times && n >= *times) return false;
    if (every && (n + 1) % *every != 0) return false;
    if (probability) {
        // The top 53 bits as a fraction in [0, 1).
        const double draw = static_cast<double>(spread(seed ^ spread(n)) >> 11) * 0x1.0p-53;
        if (draw >= *probability) return false;
    }
    return true;
}

bool Rule::fits(const RequestText& request, std::string_view whole) const {
    if (kind && *kind != request.kind) return false;
    if (id && (!request.id || *id != *request.id)) return false;
    if (payload && !payload->matches(request.payload)) return false;
    return !text || text->matches(whole);
}

std::vector<std::string> Rule::keys_not_fitting(const RequestText& request,
                                                std::string_view whole) const {
    std::vector<std::string> keys;
    if (kind && *kind != request.kind) keys.emplace_back("kind");
    if (id && (!request.id || *id != *request.id)) keys.emplace_back("id");
    if (payload && !payload->matches(request.payload)) keys.emplace_back("payload");
    if (text && !text->matches(whole)) keys.emplace_back("text");
    return keys;
}

Answer next_answer(const Rule& rule, const RequestText& request, std::string_view text) {
    const std::uint64_t turn = rule.given.take();
    Answer answer = rule.answers[static_cast<std::size_t>(
        std::min<std::uint64_t>(turn, rule.answers.size() - 1))];
    if (answer.fill_in) answer.reply = filled_in(answer.reply, request, text);
    return answer;
}

std::optional<Answer> RuleSet::answer(const RequestText& request, std::string_view text,
                                      const std::atomic<bool>* abandon) const {
    for (const std::shared_ptr<const Rule>& each : rules) {
        const Rule& rule = *each;
        if (abandon != nullptr && abandon->load(std::memory_order_relaxed)) return std::nullopt;
        if (!rule.fits(request, text)) continue;
        if (rule.filter.active() && !rule.filter.takes(rule.matched.take())) continue;
        return next_answer(rule, request, text);
    }
    if (fallback) return next_answer(*fallback, request, text);
    return std::nullopt;
}

std::vector<NearMiss> nearest_rules(const RuleSet& set, const RequestText& request,
                                    std::string_view text, std::size_t most) {
    std::vector<NearMiss> misses;
    for (const std::shared_ptr<const Rule>& each : set.rules) {
        const Rule& rule = *each;
        std::vector<std::string> differing = rule.keys_not_fitting(request, text);
        // A rule whose keys all fit missed by its filter (its N used up).
        if (differing.empty()) differing.emplace_back("times, every or probability");
        misses.push_back({rule.name, std::move(differing)});
    }
    std::stable_sort(misses.begin(), misses.end(), [](const NearMiss& a, const NearMiss& b) {
        return a.differing.size() < b.differing.size();
    });
    if (misses.size() > most) misses.resize(most);
    return misses;
}

}  // namespace orvix::tools
