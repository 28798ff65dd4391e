// orvix-call: a command-line host that loads OrvixLib by its module name,
// initialises it and sends one request per text.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "common/text_escape.h"
#include "orvix-call/call_options.h"
#include "orvix-call/library_loader.h"
#include "orvix-call/listener_check.h"
#include "orvixlib.h"

namespace orvix::tools {
namespace {

constexpr int exit_usage = 2;

// The four calls, typed as the header declares them.
struct OrvixCalls {
    decltype(&::initialize) initialize = nullptr;
    decltype(&::initialize_id) initialize_id = nullptr;
    decltype(&::request) request = nullptr;
    decltype(&::request_id) request_id = nullptr;
};

template <typename Call>
bool find_call(const LoadedLibrary& library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(library.find(name));
    if (call == nullptr) std::cerr << "orvix-call: the library has no call named " << name << '\n';
    return call != nullptr;
}

void report(const char* call, std::int32_t result, const std::vector<char>& reply,
            std::int32_t size, const CallOptions& options) {
    std::cout << call << ": result " << result;
    if (result == 0) {
        std::cout << ", reply " << size << (size == 1 ? " byte" : " bytes") << " \""
                  << escape_bytes(std::string(reply.data(), static_cast<std::size_t>(size)))
                  << '"';
    }
    std::cout << std::endl;
    // The one receive takes at most the buffer's size: a reply that fills
    // it may have been longer.
    if (result == 0 && size > 0 && size == options.reply_size) {
        std::cerr << "orvix-call: the reply filled all " << size
                  << " bytes of --size and may have been cut; a larger --size shows more\n";
    }
}

// Says once why a call failed, as far as the system's table of sockets
// tells: nothing listening, or a service that ended the connection.
void explain_failed_call(const CallOptions& options, bool& explained) {
    if (explained) return;
    explained = true;
    const std::string where = "127.0.0.1:" + std::to_string(options.port);
    switch (listener_on_loopback(static_cast<std::uint16_t>(options.port))) {
    case Listener::none:
        std::cerr << "orvix-call: nothing listens on " << where
                  << "; is orvix-service running there?\n";
        return;
    case Listener::listening:
        std::cerr << "orvix-call: the service on " << where
                  << " took the connection, then reset or closed it without a reply;"
                     " its own log tells why\n";
        return;
    case Listener::unknown:
        std::cerr << "orvix-call: the call on " << where
                  << " failed: nothing listens there, or the service reset or closed the"
                     " connection\n";
        return;
    }
}

std::unique_ptr<LoadedLibrary> load(const CallOptions& options) {
    std::string error;
    auto library = LoadedLibrary::open(options.library, error);
    if (!library) std::cerr << "orvix-call: cannot load " << options.library << ": " << error << '\n';
    return library;
}

// The version it was built with and the library file it loads.
int tell_version(const CallOptions& options) {
    std::cout << version_line("orvix-call") << '\n';
    const auto library = load(options);
    if (library) std::cout << "library: " << library->file_name() << '\n';
    std::cout.flush();
    return library ? 0 : exit_usage;
}

int run(const CallOptions& options) {
    const auto library = load(options);
    if (!library) return exit_usage;
    OrvixCalls calls;
    if (!find_call(*library, "initialize", calls.initialize) ||
        !find_call(*library, "initialize_id", calls.initialize_id) ||
        !find_call(*library, "request", calls.request) ||
        !find_call(*library, "request_id", calls.request_id)) {
        return exit_usage;
    }

    std::vector<char> reply(static_cast<std::size_t>(options.reply_size) + 1);
    bool all_succeeded = true;
    std::int32_t size = options.reply_size;
    const std::int32_t init_result =
        options.id ? calls.initialize_id(*options.id, options.port, reply.data(), &size)
                   : calls.initialize(options.port, reply.data(), &size);
    report(options.id ? "initialize_id" : "initialize", init_result, reply, size, options);
    bool explained = false;
    if (init_result == -1) explain_failed_call(options, explained);
    // A failed initialisation fails every request after it the same way.
    if (init_result != 0) return 1;

    for (const std::string& text : options.texts) {
        size = options.reply_size;
        const std::int32_t result =
            options.id ? calls.request_id(*options.id, text.c_str(), 0, reply.data(), &size)
                       : calls.request(text.c_str(), 0, reply.data(), &size);
        report(options.id ? "request_id" : "request", result, reply, size, options);
        all_succeeded = all_succeeded && result == 0;
        if (result == -1) explain_failed_call(options, explained);
    }
    return all_succeeded ? 0 : 1;
}

// A tool whose output was lost says so: a closed or full standard output
// (the library's lines share the stream) fails the run.
int with_output_checked(int status) {
    std::cout.flush();
    if (std::cout.good()) return status;
    std::cerr << "orvix-call: cannot write to standard output\n";
    return status == 0 ? 1 : status;
}

}  // namespace
}  // namespace orvix::tools

int main(int argc, char** argv) {
    using namespace orvix::tools;
    const ParsedCallOptions parsed =
        parse_call_options(argc, argv, LoadedLibrary::default_name());
    if (parsed.help) {
        std::cout << call_usage;
        return with_output_checked(0);
    }
    if (!parsed.error.empty()) {
        std::cerr << bad_command_line("orvix-call", parsed.error, call_synopsis);
        return exit_usage;
    }
    if (parsed.version) return with_output_checked(tell_version(parsed.options));
    return with_output_checked(run(parsed.options));
}
