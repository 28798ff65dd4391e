// Decides the answer to each request: the rules' first match (or their
// default), else the recording proxy's real service (--forward), else the
// plain service (--reply, --close, --split, --delay, or the echo). Under
// strict rules what nothing matched is reset instead. Safe to call from
// several threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "orvix-service/answer.h"
#include "orvix-service/rule_book.h"
#include "orvix-service/service_options.h"

namespace orvix::tools {

class Responder {
public:
    // Without `rules` (no script, no control channel) only the options answer.
    Responder(const ServiceOptions& options, std::optional<RuleSet> rules);

    // Whether answers come from rules, whose matching may take long.
    bool has_rules() const { return book_ != nullptr; }
    RuleBook* rules() { return book_.get(); }

    // `abandon` set meanwhile cuts the rules' matching short.
    Answer answer(std::string_view request, const std::atomic<bool>* abandon = nullptr) const;

private:
    const ServiceOptions& options_;
    std::unique_ptr<RuleBook> book_;
};

}  // namespace orvix::tools
