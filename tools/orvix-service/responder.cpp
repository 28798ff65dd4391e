/*
 * Chooses an answer by trying the script first and falling back to the command's options. A
 * scripted answer is returned as it is, without the options' delay or split.
 */
#include "orvix-service/responder.h"

#include <utility>

#include "orvix-service/reply_policy.h"

namespace orvix::tools {

Responder::Responder(const ServiceOptions& options, std::optional<Script> script)
    : options_(options), script_(std::move(script)) {}

Answer Responder::answer(std::string_view request) {
    if (script_) {
        if (std::optional<Answer> scripted = script_->answer(request)) return std::move(*scripted);
    }
    Answer answer;
    answer.delay = options_.delay;
    if (options_.forward_port) {
        answer.action = Answer::Action::forward;
        answer.rule = "forward";
        return answer;
    }
    answer.rule = "plain";
    // Tested before the reply is formed, so closing wins over a fixed reply.
    if (options_.close_without_reply) {
        answer.action = Answer::Action::close;
        return answer;
    }
    answer.reply = reply_to(request, options_);
    answer.split_pause = options_.split_pause;
    return answer;
}

}  // namespace orvix::tools
