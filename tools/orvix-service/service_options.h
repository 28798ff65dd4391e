// orvix-service's command line.
#pragma once

#include <chrono>
#include <cstddef>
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
    std::chrono::seconds idle_timeout{5};          // --idle-timeout S, 0: none
    std::size_t max_connections = 256;             // --max-connections N
    std::chrono::seconds grace{10};                // --grace S for requests in flight at a stop
    bool log_whole_texts = false;                  // --log-whole-texts
    std::optional<std::string> script_path;        // --script FILE
    std::optional<std::string> record_path;        // --record FILE
    std::optional<std::uint16_t> forward_port;     // --forward PORT
    bool control = false;                          // --control: commands on stdin, answers on stdout
};

struct ParsedServiceOptions {
    ServiceOptions options;
    bool help = false;
    bool version = false;
    std::string error;  // empty when the command line was good
};

ParsedServiceOptions parse_service_options(int argc, const char* const* argv);

// The one usage line, and the whole help text.
extern const char service_synopsis[];
extern const char service_usage[];

}  // namespace orvix::tools
