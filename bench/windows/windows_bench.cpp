// OrvixLib.dll against a Winsock floor, under Wine or on Windows: the floor
// does the work any conforming call must (WSAStartup and WSACleanup, the
// socket, connect, one send, one receive, close, and seven flushed
// std::cout lines with a real head, the clock read as the DLL reads it,
// with GetSystemTimeAsFileTime), built with the same mingw-w64 flags. The
// two are called in alternation, in a random order each round, against an
// in-process echo service, with standard output at NUL and at a file; each
// ratio is printed with its target.
//
//   orvix_windows_bench.exe [--calls=N]
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../floor_head.h"
#include "orvixlib.h"

namespace {

// The most the library's median may be as a multiple of the floor's: 101 us against 100 us meets
// it, 103 us does not.
constexpr double target_ratio = 1.02;
using RequestCall = int32_t(ORVIX_CALL*)(const char*, int32_t, char*, int32_t*);
using InitializeCall = int32_t(ORVIX_CALL*)(int32_t, char*, int32_t*);

// --- The echo service -----------------------------------------------------------

class EchoService {
public:
    // Binds to port 0, so the system picks a free port and getsockname reports which. The socket
    // listens before the thread starts, so a client may connect as soon as the constructor
    // returns; the connection waits in the backlog until it is accepted.
    EchoService() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, SOMAXCONN);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread uses the members, so it must be joined before they go; destroying a joinable
    // std::thread would also terminate the program.
    ~EchoService() {
        ::closesocket(listener_);  // wakes the accept
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    // Serves one connection at a time, with one receive and one send each. That suffices here
    // because measure makes its calls one after another.
    void serve() {
        char buffer[4096];
        for (;;) {
            const SOCKET connection = ::accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            const int received = ::recv(connection, buffer, sizeof buffer, 0);
            if (received > 0) {
                // The reply is what follows the first bar: for the 6 bytes "0|ping" the bar is at
                // index 1, the reply starts at index 2, and 6 - 2 = 4 bytes go back. Without a bar
                // the whole message is echoed.
                const void* bar = std::memchr(buffer, '|', static_cast<std::size_t>(received));
                const char* reply = bar != nullptr ? static_cast<const char*>(bar) + 1 : buffer;
                ::send(connection, reply, static_cast<int>(buffer + received - reply), 0);
            }
            ::closesocket(connection);
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// --- The floor --------------------------------------------------------------------

std::uint16_t floor_port = 0;

// The current time as Unix seconds. FILETIME counts 100 ns ticks from 1601, so ten million make a
// second, and 11,644,473,600 seconds separate 1601 from 1970. A tick count of
// 116,444,736,000,000,000 therefore gives 0.
std::int64_t seconds_now() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;
}

// "[D] [dd.mm.yyyy / hh:mm:ss] " of the current second, converted once a second.
const char* current_head() {
    // No real time equals -1, so the first call always fills the head. Both statics are unguarded:
    // only the thread that makes the floor's calls may use them, and the echo thread never does.
    static std::int64_t second = -1;
    static char head[sizeof orvix::bench::floor_head_template] = {};
    const std::int64_t now = seconds_now();
    if (now != second) {
        const __time64_t when = now;
        std::tm local{};
        ::_localtime64_s(&local, &when);
        std::memcpy(head, orvix::bench::floor_head_template, sizeof head);
        orvix::bench::put_floor_head_time(head, local);
        second = now;
    }
    return head;
}

// Assembles head, text, tail and newline in one buffer, so that a line costs one write and one
// flush. The three parts and the newline must fit in 4200 bytes, which is not checked.
void line(std::string_view text, std::string_view tail = {}) {
    constexpr std::size_t head_length = orvix::bench::floor_head_length;
    char buffer[4200];
    std::memcpy(buffer, current_head(), head_length);
    std::memcpy(buffer + head_length, text.data(), text.size());
    std::memcpy(buffer + head_length + text.size(), tail.data(), tail.size());
    const std::size_t length = head_length + text.size() + tail.size();
    buffer[length] = '\n';
    // length leaves out the newline, hence the + 1.
    std::cout.write(buffer, static_cast<std::streamsize>(length + 1));
    std::cout.flush();
}

// On entry *response_size is the most bytes to receive, and on success it becomes the number
// received. The buffer needs one byte more for the zero byte: measure passes 63 for its 64-byte
// reply. Returns 0 on success, 1 when Winsock does not start and -1 when a later step fails.
int32_t floor_request(const char* data, char* response, int32_t* response_size) {
    line("Performing external request");
    char text[64];
    // "ping" becomes "0|ping", and length is 6, without the zero byte.
    const int length = std::snprintf(text, sizeof text, "0|%s", data);
    line("Initializing socket");
    WSADATA details;
    if (::WSAStartup(MAKEWORD(2, 0), &details) != 0) return 1;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(floor_port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // Stays -1 unless connect, send and receive all succeed, so each failure falls through to the
    // same cleanup.
    int32_t result = -1;
    line("Connecting to remote server");
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        line("Sending request");
        if (::send(s, text, length, 0) == length) {
            line("Receiving response");
            const int received = ::recv(s, response, *response_size, 0);
            if (received >= 0) {
                line("Cleaning up");
                *response_size = received;
                result = 0;
            }
        }
    }
    ::closesocket(s);
    ::WSACleanup();
    // The seventh line comes after the socket is closed and is still within the timed call. An
    // empty reply counts as success and logs an empty response.
    if (result == 0) {
        response[*response_size] = '\0';
        line("Response: ", std::string_view(response, static_cast<std::size_t>(*response_size)));
    }
    return result;
}

// --- Measuring ----------------------------------------------------------------------

double seconds_per_tick() {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return 1.0 / static_cast<double>(frequency.QuadPart);
}

// Takes its own copy to sort. An even count gives the upper of the two middle values, so of four
// it returns the third; the list must not be empty.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    double library_us;
    double floor_us;
};

// `calls` rounds, each calling both once in a random order; the medians.
Figures measure(RequestCall library, int calls, std::mt19937& random) {
    const double tick = seconds_per_tick();
    std::vector<double> library_times;
    std::vector<double> floor_times;
    for (int i = 0; i < calls; ++i) {
        // A random bit decides who goes first, so neither side always gains from running second.
        const bool library_first = (random() & 1u) != 0;
        for (int turn = 0; turn < 2; ++turn) {
            // With library_first true, turn 0 calls the library and turn 1 the floor; with it
            // false, the reverse. Either way each is called once a round.
            const bool call_library = (turn == 0) == library_first;
            char reply[64];
            // Reset for each call, because the call overwrites it with the reply's length.
            int32_t size = sizeof reply - 1;
            LARGE_INTEGER before;
            LARGE_INTEGER after;
            ::QueryPerformanceCounter(&before);
            const int32_t result = call_library ? library("ping", 0, reply, &size)
                                                : floor_request("ping", reply, &size);
            ::QueryPerformanceCounter(&after);
            // One failed call ends the whole program, so the medians never include a failed
            // exchange.
            if (result != 0) {
                std::fprintf(stderr, "a call failed: %d\n", static_cast<int>(result));
                std::exit(1);
            }
            // Ticks to seconds to microseconds: at 10 MHz a tick is 0.1 us, so 500 ticks are 50
            // us.
            const double us = static_cast<double>(after.QuadPart - before.QuadPart) * tick * 1e6;
            (call_library ? library_times : floor_times).push_back(us);
        }
    }
    return {median_of(library_times), median_of(floor_times)};
}

}  // namespace

int main(int argc, char** argv) {
    // --calls is raised to at least 1, so that measure has a time to take the median of.
    int calls = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0) calls = std::max(1, std::atoi(argv[i] + 8));
    }
    // Winsock counts its startups. While this one is held, the WSACleanup in each floor_request
    // undoes only its own and leaves the echo service's sockets working.
    WSADATA details;
    ::WSAStartup(MAKEWORD(2, 2), &details);  // held for the echo service
    const HMODULE dll = ::LoadLibraryA("OrvixLib.dll");
    if (dll == nullptr) {
        std::fprintf(stderr, "cannot load OrvixLib.dll\n");
        return 2;
    }
    // Through void*: GetProcAddress's type says nothing of the call's.
    const auto library = reinterpret_cast<RequestCall>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "request")));
    const auto initialize = reinterpret_cast<InitializeCall>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "initialize")));
    // Must come after WSAStartup, since its constructor opens a socket. floor_port has to be set
    // from it before the first floor_request.
    EchoService echo;
    floor_port = echo.port();
    // The fixed seed gives each run the same sequence of orders.
    std::mt19937 random(20261223);
    const char* const sinks[][2] = {{"NUL", "standard output at NUL"},
                                    {"orvix_windows_bench.out", "standard output to a file"}};
    std::fprintf(stderr, "OrvixLib.dll against the Winsock floor, %d calls of each in alternation\n",
                 calls);
    bool all_met = true;
    for (const auto& sink : sinks) {
        std::fflush(stdout);
        // std::cout writes through stdout by default, so reopening stdout redirects the floor's
        // lines too. The figures go to stderr and stay out of the sink.
        if (std::freopen(sink[0], "w", stdout) == nullptr) return 2;
        char reply[64];
        int32_t size = sizeof reply - 1;
        initialize(echo.port(), reply, &size);
        // These figures are dropped. The default 5000 calls give 501 warm-up rounds, and a single
        // call still gives one.
        measure(library, calls / 10 + 1, random);  // warm both up
        const Figures figures = measure(library, calls, random);
        const double ratio = figures.library_us / figures.floor_us;
        const bool met = ratio <= target_ratio;
        all_met = all_met && met;
        std::fprintf(stderr, " %s\n  library %9.2f us\n  floor   %9.2f us\n"
                             "  library / floor %.3f  target <= %.2f  %s\n",
                     sink[1], figures.library_us, figures.floor_us, ratio, target_ratio,
                     met ? "met" : "not met");
    }
    // Windows does not remove a file that is still open, so stdout is closed first.
    std::fclose(stdout);
    std::remove("orvix_windows_bench.out");
    return 0;
}
