// orvix-call's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvix::tools {

struct CallOptions {
    std::int32_t port = 0;
    std::optional<std::int32_t> id;       // without it the calls without _id are used
    std::int32_t reply_size = 4096;       // --size: the most reply bytes accepted
    std::string library;                  // --library PATH, or the module name
    std::vector<std::string> texts;       // one request each
};

struct ParsedCallOptions {
    CallOptions options;
    bool help = false;
    bool version = false;
    std::string error;  // empty when the command line was good
};

// `default_library` is the platform's module name for OrvixLib.
ParsedCallOptions parse_call_options(int argc, const char* const* argv,
                                     const std::string& default_library);

// The one usage line, and the whole help text.
extern const char call_synopsis[];
extern const char call_usage[];

}  // namespace orvix::tools
