// A host whose allocator fails on request: the Nth allocation made on the
// calling thread during one call into OrvixLib fails (operator new throws
// std::bad_alloc, malloc returns null), the way curl's torture tests fail
// each allocation in turn. The call must still return what its exchange
// decided, and the next call must log in full.
//
//   orvix_allocation_host PATH N
//
// PATH is first-call, steady, refusal, failure or long-reply, or steady
// with the host's own std::cout settings: steady-hex, steady-grouping,
// steady-mixed-locale (classic with a named numeric category). Prints
// "allocations: K", the allocations the call attempted, and exits 0 when
// everything held, 1 otherwise.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <new>
#include <string>
#include <vector>

#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"
#include "support/test_sockets.h"

// --- The failing allocator ---------------------------------------------------

// The replaced operator new allocates with malloc and operator delete frees
// with free, so they match; GCC sees only the free once both are inlined
// into the standard library's locale code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Only the calling thread's allocations count: the fixture's thread
// allocates as it pleases.
thread_local bool counting = false;
thread_local long attempts = 0;
thread_local long fail_at = 0;

// True when this allocation is the one to fail.
bool allocation_fails() noexcept {
    if (!counting) return false;
    return ++attempts == fail_at;
}

}  // namespace

void* operator new(std::size_t size) {
    if (allocation_fails()) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (allocation_fails()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

// The C library's allocations too (its time-zone data, its stdio buffers),
// where the sanitizers do not own malloc.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ORVIX_COUNTS_MALLOC 1
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    if (allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    if (allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}
#endif

// --- The calls ----------------------------------------------------------------

namespace {

using orvix::testing::ReplyBuffer;

bool failed = false;

void fail(const std::string& what) {
    std::fprintf(stderr, "allocation host: %s\n", what.c_str());
    failed = true;
}

const std::string long_reply(6000, 'L');

// Groups digits in threes, as some locales do. Kept by the host itself (a
// reference count of 1), so no locale deletes it.
struct ThousandsGrouping : std::numpunct<char> {
    ThousandsGrouping() : std::numpunct<char>(1) {}
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

struct Path {
    std::string name;
    void (*host_settings)();      // applied to std::cout before anything runs
    bool warm_up;                 // one whole call first: the steady state
    std::int32_t expected;
    std::int32_t (*call)(std::uint16_t service_port, std::uint16_t refusing_port, ReplyBuffer&);
};

std::int32_t steady_request(std::uint16_t, std::uint16_t, ReplyBuffer& b) {
    return request_id(2, "ping", 0, b.data(), &b.size);
}

const std::vector<Path>& paths() {
    static const std::vector<Path> all{
        {"first-call", nullptr, false, ORVIX_OK,
         [](std::uint16_t port, std::uint16_t, ReplyBuffer& b) {
             return initialize_id(1, port, b.data(), &b.size);
         }},
        {"steady", nullptr, true, ORVIX_OK,
         [](std::uint16_t, std::uint16_t, ReplyBuffer& b) {
             return request_id(2, "ping", 0, b.data(), &b.size);
         }},
        {"refusal", nullptr, true, ORVIX_REFUSED,
         [](std::uint16_t, std::uint16_t, ReplyBuffer& b) { return initialize(0, b.data(), &b.size); }},
        {"failure", nullptr, true, ORVIX_FAILED,
         [](std::uint16_t, std::uint16_t refusing, ReplyBuffer& b) {
             return initialize(refusing, b.data(), &b.size);
         }},
        {"long-reply", nullptr, true, ORVIX_OK,
         [](std::uint16_t, std::uint16_t, ReplyBuffer& b) {
             return request("long", 0, b.data(), &b.size);
         }},
        {"steady-hex", [] { std::cout << std::hex; }, true, ORVIX_OK, steady_request},
        {"steady-grouping",
         [] {
             static ThousandsGrouping grouping;
             std::cout.imbue(std::locale(std::locale::classic(), &grouping));
         },
         true, ORVIX_OK, steady_request},
        {"steady-mixed-locale",
         [] {
             std::cout.imbue(
                 std::locale(std::locale::classic(), "C.UTF-8", std::locale::numeric));
         },
         true, ORVIX_OK, steady_request},
    };
    return all;
}

// Every line that was written is whole; lines may be missing. Under the
// host's own number formatting only the line's frame can be checked.
void check_well_formed(const std::string& log, bool host_formatting) {
    for (const std::string& line : orvix::testing::split_lines(log)) {
        const bool whole = host_formatting
                               ? line.rfind("[", 0) == 0 && line.find("] [") == 2 &&
                                     line.find(" / ") != std::string::npos
                               : orvix::testing::parse_line(line).has_value();
        if (!whole) fail("a malformed line: " + line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvix_allocation_host PATH N\n");
        return 2;
    }
    const Path* path = nullptr;
    for (const Path& candidate : paths()) {
        if (candidate.name == argv[1]) path = &candidate;
    }
    if (path == nullptr) {
        std::fprintf(stderr, "unknown path %s\n", argv[1]);
        return 2;
    }
    const long fail_at_call = std::strtol(argv[2], nullptr, 10);
    const bool long_path = path->name == "long-reply";
    if (path->host_settings != nullptr) path->host_settings();

    orvix::testing::FakeService service(
        orvix::testing::ScriptedReply::bytes(long_path ? long_reply : "fine"));
    orvix::testing::RefusingLoopbackPort refusing;
    {
        orvix::testing::StdoutCapture capture;
        if (path->warm_up) {
            ReplyBuffer buffer;
            if (initialize(service.port(), buffer.data(), &buffer.size) != ORVIX_OK) {
                fail("the warm-up call failed");
            }
        }
        ReplyBuffer buffer(8000);
        fail_at = fail_at_call;
        attempts = 0;
        counting = true;
        const std::int32_t result = path->call(service.port(), refusing.port(), buffer);
        counting = false;
        const long made = attempts;
        const std::string log = capture.finish();

        std::printf("allocations: %ld\n", made);
        if (result != path->expected) fail("result " + std::to_string(result));
        if (result == ORVIX_OK && buffer.reply() != (long_path ? long_reply : "fine")) {
            fail("reply " + buffer.reply().substr(0, 40));
        }
        check_well_formed(log, path->host_settings != nullptr);
    }
    std::cout.flags(std::ios_base::dec | std::ios_base::skipws);
    std::cout.imbue(std::locale::classic());

    // Whatever failed before, the next call logs in full again.
    {
        if (path->name == "refusal" || path->name == "failure") {
            ReplyBuffer buffer;
            orvix::testing::StdoutCapture quiet;
            initialize(service.port(), buffer.data(), &buffer.size);
        }
        orvix::testing::StdoutCapture capture;
        ReplyBuffer buffer(8000);
        const std::int32_t result = request_id(9, "after", 0, buffer.data(), &buffer.size);
        const std::vector<std::string> log = orvix::testing::summarize(capture.finish());
        // The log cuts a message to its bound.
        const std::string shown =
            ("Response: " + (long_path ? long_reply : "fine")).substr(0, orvix::log_message_limit);
        const std::vector<std::string> expected{
            "D Performing external request", "D Initializing socket",
            "D Connecting to remote server", "D Sending request",
            "D Receiving response", "D Cleaning up", "D " + shown};
        if (result != ORVIX_OK) fail("the next call returned " + std::to_string(result));
        if (log != expected) {
            std::string text;
            for (const std::string& line : log) text += line.substr(0, 80) + "\n";
            fail("the next call logged\n" + text);
        }
    }
    return failed ? 1 : 0;
}
