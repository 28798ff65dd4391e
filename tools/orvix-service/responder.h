// Decides the answer to each request: the script's first matching rule (or
// its default), else the recording proxy's real service (--forward), else
// the plain service (--reply, --close, --split, --delay, or the echo).
#pragma once

#include <optional>
#include <string_view>

#include "orvix-service/answer.h"
#include "orvix-service/script.h"
#include "orvix-service/service_options.h"

namespace orvix::tools {

class Responder {
public:
    Responder(const ServiceOptions& options, std::optional<Script> script);

    Answer answer(std::string_view request);

private:
    const ServiceOptions& options_;
    std::optional<Script> script_;
};

}  // namespace orvix::tools
