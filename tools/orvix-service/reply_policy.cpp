/*
 * Works out the plain service's reply from the request text and the options.
 */
#include "orvix-service/reply_policy.h"

namespace orvix::tools {

std::string reply_to(std::string_view request, const ServiceOptions& options) {
    if (options.fixed_reply) return *options.fixed_reply;
    // Only the first "|" separates: "7|a|b" is answered with "a|b", and "7|" with an empty text.
    const std::size_t separator = request.find('|');
    if (separator == std::string_view::npos) return "ERR no client id";
    const std::string_view id = request.substr(0, separator);
    const std::string_view payload = request.substr(separator + 1);
    if (payload == "!orvix_init") return "OK " + std::string(id);
    return std::string(payload);
}

}  // namespace orvix::tools
