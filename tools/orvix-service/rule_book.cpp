#include "orvix-service/rule_book.h"

#include <utility>

namespace orvix::tools {

RuleBook::RuleBook(RuleSet script)
    : script_(std::make_shared<const RuleSet>(std::move(script))), shared_(script_) {}

std::shared_ptr<const RuleSet> RuleBook::scope_of(std::optional<std::int32_t> scope) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!scope) return shared_;
    const auto found = scopes_.find(*scope);
    return found == scopes_.end() ? nullptr : found->second;
}

void RuleBook::set(std::optional<std::int32_t> scope, RuleSet rules) {
    auto made = std::make_shared<const RuleSet>(std::move(rules));
    const std::lock_guard<std::mutex> lock(mutex_);
    if (scope) {
        scopes_[*scope] = std::move(made);
    } else {
        shared_ = std::move(made);
    }
}

void RuleBook::add(std::optional<std::int32_t> scope, RuleSet rules) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<const RuleSet>& place = scope ? scopes_[*scope] : shared_;
    RuleSet joined = place ? *place : RuleSet();
    joined.rules.insert(joined.rules.end(), rules.rules.begin(), rules.rules.end());
    if (rules.fallback) joined.fallback = std::move(rules.fallback);
    joined.strict = joined.strict || rules.strict;
    place = std::make_shared<const RuleSet>(std::move(joined));
}

void RuleBook::reset(std::optional<std::int32_t> scope) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (scope) {
        scopes_.erase(*scope);
    } else {
        shared_ = script_;
    }
}

RuleBook::Decision RuleBook::decide(std::string_view text, const std::atomic<bool>* abandon) const {
    const RequestText request = RequestText::of(text);
    const std::shared_ptr<const RuleSet> own = request.id ? scope_of(request.id) : nullptr;
    const std::shared_ptr<const RuleSet> shared = scope_of(std::nullopt);
    Decision decision;
    for (const RuleSet* set : {own.get(), shared.get()}) {
        if (set == nullptr) continue;
        decision.answer = set->answer(request, text, abandon);
        if (decision.answer) return decision;
    }
    decision.strict = (own && own->strict) || shared->strict;
    if (decision.strict) {
        constexpr std::size_t listed = 3;
        RuleSet both;
        for (const RuleSet* set : {own.get(), shared.get()}) {
            if (set != nullptr) both.rules.insert(both.rules.end(), set->rules.begin(), set->rules.end());
        }
        decision.nearest = nearest_rules(both, request, text, listed);
    }
    return decision;
}

}  // namespace orvix::tools
