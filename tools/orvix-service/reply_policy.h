// What orvix-service answers to one request text.
#pragma once

#include <string>
#include <string_view>

#include "orvix-service/service_options.h"

namespace orvix::tools {

// The fixed reply when one is set; otherwise "OK ID" for "ID|!orvix_init",
// DATA for "ID|DATA", and "ERR no client id" for a text without "|".
std::string reply_to(std::string_view request, const ServiceOptions& options);

}  // namespace orvix::tools
