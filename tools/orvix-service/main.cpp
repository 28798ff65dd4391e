// orvix-service: a reference OrvixService for development, demos and tests.
#include <asio.hpp>

#include <chrono>
#include <exception>
#include <iostream>

#include "common/arguments.h"
#include "orvix-service/platform/process.h"
#include "orvix-service/script.h"
#include "orvix-service/server.h"
#include "orvix-service/service_log.h"
#include "orvix-service/service_options.h"

int main(int argc, char** argv) {
    using namespace orvix::tools;
    const ParsedServiceOptions parsed = parse_service_options(argc, argv);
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
    std::optional<Script> script;
    if (parsed.options.script_path) {
        try {
            script = Script::load(*parsed.options.script_path);
        } catch (const ScriptError& refused) {
            std::cerr << "orvix-service: " << refused.what() << "\n";
            return 2;
        }
    }
    survive_broken_pipes();
    accept_stop_signals();
    ServiceLog& log = ServiceLog::instance();

    asio::io_context io(1);
    try {
        Server server(io, parsed.options, std::move(script));
        std::cout << server.port() << std::endl;
        log.line("listening on 127.0.0.1:" + std::to_string(server.port()));
        // From the system's thread into the event loop's.
        stop_on_console_events([&io, &server] { asio::post(io, [&server] { server.request_stop(); }); });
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
    } catch (const std::exception& failure) {
        log.line(failure.what());
        log.drain(std::chrono::seconds(1));
        return 1;
    }
    log.line("stopped");
    log.drain(std::chrono::seconds(1));
    return 0;
}
