// orvix-service: a reference OrvixService for development, demos and tests.
#include <exception>
#include <iostream>

#include "orvix-service/platform/stop_requests.h"
#include "orvix-service/server.h"
#include "orvix-service/service_options.h"

int main(int argc, char** argv) {
    using namespace orvix::tools;
    const ParsedServiceOptions parsed = parse_service_options(argc, argv);
    if (parsed.help) {
        std::cout << service_usage;
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "orvix-service: " << parsed.error << "\n\n" << service_usage;
        return 2;
    }

    try {
        StopRequests stop_requests;
        Server server(parsed.options);
        std::cout << server.port() << std::endl;
        std::cerr << "orvix-service: listening on 127.0.0.1:" << server.port() << std::endl;
        stop_requests.serve(server);
        std::cerr << "orvix-service: stopped" << std::endl;
    } catch (const std::exception& failure) {
        std::cerr << "orvix-service: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
