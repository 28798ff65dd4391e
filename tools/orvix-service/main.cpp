// orvix-service: a reference OrvixService for development, demos and tests.
#include <asio.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "orvix-service/control_channel.h"
#include "orvix-service/platform/process.h"
#include "orvix-service/script.h"
#include "orvix-service/server.h"
#include "orvix-service/service_log.h"
#include "orvix-service/service_options.h"

namespace {

// Whether two paths name one file; false when either is not there (the
// record is made new).
bool same_file(const std::string& one, const std::string& other) {
    std::error_code ignored;
    return std::filesystem::equivalent(std::filesystem::u8path(one), std::filesystem::u8path(other),
                                       ignored);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvix::tools;
    std::vector<std::string> arguments = arguments_in_utf8(argc, argv);
    std::vector<char*> words;
    for (std::string& argument : arguments) words.push_back(argument.data());
    words.push_back(nullptr);
    const ParsedServiceOptions parsed =
        parse_service_options(static_cast<int>(arguments.size()), words.data());
    if (parsed.help) {
        std::cout << service_usage;
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << bad_command_line("orvix-service", parsed.error, service_synopsis);
        return 2;
    }
    if (parsed.version) {
        std::cout << version_line("orvix-service") << std::endl;
        return 0;
    }
    // A script that cannot be used is refused before anything starts.
    if (parsed.options.script_path && parsed.options.record_path &&
        same_file(*parsed.options.script_path, *parsed.options.record_path)) {
        std::cerr << "orvix-service: --record " << *parsed.options.record_path
                  << " is the --script it would answer by: recording empties it first\n";
        return 2;
    }
    std::optional<RuleSet> script;
    if (parsed.options.script_path) {
        try {
            script = load_script(*parsed.options.script_path);
        } catch (const ScriptError& refused) {
            std::cerr << "orvix-service: " << refused.what() << "\n";
            return 2;
        }
    }
    // Commands change the rules while it runs: it answers by rules, none at first.
    if (parsed.options.control && !script) script.emplace();
    survive_broken_pipes();
    accept_stop_signals();
    ServiceLog& log = ServiceLog::instance();

    asio::io_context io(1);
    std::size_t unrecorded = 0;
    try {
        Server server(io, parsed.options, std::move(script));
        if (parsed.options.forward_port == server.port()) {
            // Each request would be passed to itself, again and again.
            std::cerr << "orvix-service: --forward " << server.port()
                      << " is the port it listens on itself\n";
            return 2;
        }
        std::cout << server.port() << std::endl;
        log.line("listening on 127.0.0.1:" + std::to_string(server.port()));
        // From the system's thread into the event loop's.
        stop_on_console_events([&io, &server] { asio::post(io, [&server] { server.request_stop(); }); });
        std::optional<ControlChannel> control;
        if (parsed.options.control) {
            control.emplace(io, *server.rules(), [&server] { server.request_stop(); });
            server.observe([&control](const Exchange& exchange) { control->exchange_recorded(exchange); },
                           [&control] { control->end_waits(); });
            control->start();
        }
        server.start();
        // A handler that fails (out of memory, say) ends only what it was
        // doing: the connection it held closes as its last handler goes.
        for (;;) {
            try {
                io.run();
                break;
            } catch (const std::exception& failure) {
                log.line(std::string("error: ") + failure.what());
            }
        }
        unrecorded = server.unrecorded();
    } catch (const std::exception& failure) {
        log.line(failure.what());
        log.drain(std::chrono::seconds(1));
        return 1;
    }
    log.line("stopped");
    log.drain(std::chrono::seconds(1));
    // A record that lost exchanges is not the whole story a test relies on.
    return unrecorded == 0 ? 0 : 1;
}
