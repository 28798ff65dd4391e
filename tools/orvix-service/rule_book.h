// Every rule orvix-service answers by: the script's, and those the control
// channel sets while it runs, for every client or for one client id (a
// scope, so that tests running in parallel against one service each answer
// and read only their own id). A request tries its id's scope first, then
// the shared rules. Sets are swapped whole, so a match in flight keeps the
// set it began with.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "orvix-service/answer.h"
#include "orvix-service/rules.h"

namespace orvix::tools {

class RuleBook {
public:
    explicit RuleBook(RuleSet script);

    // Replaces the scope's rules (every client's when `scope` is empty).
    void set(std::optional<std::int32_t> scope, RuleSet rules);
    // Adds rules after the scope's own; a default given replaces its default.
    void add(std::optional<std::int32_t> scope, RuleSet rules);
    // Removes a scope; for every client's, goes back to the script's rules.
    void reset(std::optional<std::int32_t> scope);

    struct Decision {
        std::optional<Answer> answer;  // empty: no rule, no default
        bool strict = false;           // then no answer means a reset
        std::vector<NearMiss> nearest;  // for a strict miss
    };
    Decision decide(std::string_view text, const std::atomic<bool>* abandon) const;

private:
    std::shared_ptr<const RuleSet> scope_of(std::optional<std::int32_t> scope) const;

    const std::shared_ptr<const RuleSet> script_;
    mutable std::mutex mutex_;  // held only to take or swap a set
    std::shared_ptr<const RuleSet> shared_;
    std::map<std::int32_t, std::shared_ptr<const RuleSet>> scopes_;
};

}  // namespace orvix::tools
