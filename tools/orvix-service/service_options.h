// orvix-service's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvix::tools {

struct ServiceOptions {
    std::uint16_t port = 0;                        // 0: any free port
    std::optional<std::string> fixed_reply;        // --reply TEXT
    std::chrono::milliseconds delay{0};            // --delay MS before replying
    bool close_without_reply = false;              // --close
    std::optional<std::chrono::milliseconds> split_pause;  // --split MS
};

struct ParsedServiceOptions {
    ServiceOptions options;
    bool help = false;
    std::string error;  // empty when the command line was good
};

ParsedServiceOptions parse_service_options(int argc, const char* const* argv);

extern const char service_usage[];

}  // namespace orvix::tools
