// A host that calls OrvixLib at the last moments a process can: from an exit
// handler registered before its first call, or from the destructor of a
// static object built before it. Heap blocks filled before each call must
// come back untouched, and every call must log and answer as at any other
// time. A library object destroyed before these moments would hand its freed
// memory to the host's blocks, or write its lines through it.
//
//   orvix_lifetime_host exit-handler | static-destructor
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"
#include "support/test_sockets.h"

namespace {

using orvix::testing::ReplyBuffer;

constexpr unsigned char filler = 0xA5;

// Alive to the end of the process: the exit-time calls need their peers.
orvix::testing::FakeService* service = nullptr;
orvix::testing::RefusingLoopbackPort* refusing = nullptr;
bool failed = false;

void fail(const std::string& what) {
    std::fprintf(stderr, "lifetime host: %s\n", what.c_str());
    failed = true;
}

// Blocks of the sizes the library's objects had, filled, kept until the end
// so that freed memory is handed to them rather than to anything else.
std::vector<unsigned char*> fill_blocks() {
    std::vector<unsigned char*> blocks;
    for (std::size_t size : {16u, 64u, 256u, 1024u, 4160u, 8192u}) {
        for (int copy = 0; copy < 4; ++copy) {
            auto* block = static_cast<unsigned char*>(std::malloc(size + sizeof(std::size_t)));
            std::memcpy(block, &size, sizeof size);
            std::memset(block + sizeof size, filler, size);
            blocks.push_back(block);
        }
    }
    return blocks;
}

bool blocks_untouched(const std::vector<unsigned char*>& blocks) {
    for (unsigned char* block : blocks) {
        std::size_t size;
        std::memcpy(&size, block, sizeof size);
        for (std::size_t i = 0; i < size; ++i) {
            if (block[sizeof size + i] != filler) return false;
        }
    }
    return true;
}

struct CallCase {
    const char* name;
    std::function<std::int32_t(ReplyBuffer&)> call;
    std::int32_t result;
    std::vector<std::string> log;  // the whole log of the call, summarized
    std::string reply;             // when the call succeeds
};

std::vector<CallCase> exit_time_calls() {
    const std::string port = std::to_string(service->port());
    const std::string refused_port = std::to_string(refusing->port());
    const std::vector<std::string> exchange{"D Initializing socket", "D Connecting to remote server",
                                            "D Sending request", "D Receiving response",
                                            "D Cleaning up", "D Response: served"};
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    return {
        {"initialize", [](ReplyBuffer& b) { return initialize(service->port(), b.data(), &b.size); },
         ORVIX_OK, with({"I Initializing OrvixLib #0 on port " + port}, exchange), "served"},
        {"request_id", [](ReplyBuffer& b) { return request_id(3, "ping", 0, b.data(), &b.size); },
         ORVIX_OK, with({"D Performing external request"}, exchange), "served"},
        {"failed connect",
         [](ReplyBuffer& b) { return initialize_id(4, refusing->port(), b.data(), &b.size); },
         ORVIX_FAILED,
         {"I Initializing OrvixLib #4 on port " + refused_port, "D Initializing socket",
          "D Connecting to remote server"},
         ""},
        {"refusal", [](ReplyBuffer& b) { return initialize(0, b.data(), &b.size); }, ORVIX_REFUSED,
         {"I Initializing OrvixLib #0 on port 0", "E Argument error: port == 0"}, ""},
    };
}

void make_exit_time_calls() {
    std::vector<std::vector<unsigned char*>> kept;
    for (const CallCase& c : exit_time_calls()) {
        kept.push_back(fill_blocks());
        ReplyBuffer buffer(64);
        orvix::testing::StdoutCapture capture;
        const std::int32_t result = c.call(buffer);
        const std::string log = capture.finish();
        kept.push_back(fill_blocks());

        if (result != c.result) fail(std::string(c.name) + ": result " + std::to_string(result));
        if (c.result == ORVIX_OK && buffer.reply() != c.reply) fail(std::string(c.name) + ": reply");
        if (orvix::testing::summarize(log) != c.log) fail(std::string(c.name) + ": log\n" + log);
        for (const auto& blocks : kept) {
            if (!blocks_untouched(blocks)) fail(std::string(c.name) + ": a host block was written");
        }
    }
    for (auto& blocks : kept) {
        for (unsigned char* block : blocks) std::free(block);
    }
    if (failed) std::_Exit(1);
    std::puts("lifetime host: every exit-time call answered and logged");
    std::fflush(stdout);
}

// Built before main, so its destructor runs after those of any static object
// the library builds on its first call.
struct CallsOnDestruction {
    bool armed = false;
    ~CallsOnDestruction() {
        if (armed) make_exit_time_calls();
    }
} calls_on_destruction;

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "exit-handler" && mode != "static-destructor") {
        std::fprintf(stderr, "usage: orvix_lifetime_host exit-handler|static-destructor\n");
        return 2;
    }
    service = new orvix::testing::FakeService(orvix::testing::ScriptedReply::bytes("served"));
    refusing = new orvix::testing::RefusingLoopbackPort;
    if (mode == "exit-handler") {
        std::atexit(make_exit_time_calls);
    } else {
        calls_on_destruction.armed = true;
    }

    // The first call of the process, which builds whatever the log keeps.
    ReplyBuffer buffer(64);
    orvix::testing::StdoutCapture capture;
    const std::int32_t result = initialize(service->port(), buffer.data(), &buffer.size);
    capture.finish();
    return result == ORVIX_OK ? 0 : 1;
}
