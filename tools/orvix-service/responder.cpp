#include "orvix-service/responder.h"

#include <utility>

#include "orvix-service/reply_policy.h"

namespace orvix::tools {

Responder::Responder(const ServiceOptions& options, std::optional<RuleSet> rules)
    : options_(options),
      book_(rules ? std::make_unique<RuleBook>(std::move(*rules)) : nullptr) {}

Answer Responder::answer(std::string_view request, const std::atomic<bool>* abandon) const {
    if (book_) {
        RuleBook::Decision decision = book_->decide(request, abandon);
        if (decision.answer) return std::move(*decision.answer);
        if (decision.strict) {
            Answer unmatched;
            unmatched.action = Answer::Action::reset;
            unmatched.rule = "unmatched";
            unmatched.nearest = std::move(decision.nearest);
            return unmatched;
        }
    }
    Answer answer;
    answer.delay = options_.delay;
    if (options_.forward_port) {
        answer.action = Answer::Action::forward;
        answer.rule = "forward";
        return answer;
    }
    answer.rule = "plain";
    if (options_.close_without_reply) {
        answer.action = Answer::Action::close;
        return answer;
    }
    answer.reply = reply_to(request, options_);
    answer.split_pause = options_.split_pause;
    return answer;
}

}  // namespace orvix::tools
