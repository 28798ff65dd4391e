// What hosts legitimately do around the calls, tried against the shipped
// library on the process's real standard output: format std::cout their own
// way before starting threads, group their own output under stdout's lock,
// leave a wide width pending, cancel a thread stuck in a call, start a child
// while a call is open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iomanip>
#include <iostream>
#include <locale>
#include <mutex>
#include <pthread.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"

extern char** environ;

namespace orvix::testing {
namespace {

using namespace std::chrono_literals;

// Ends the process with a message when it is not dismissed in time: a
// deadlock would otherwise hang the test for good.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what)
        : thread_([this, limit, what = std::move(what)] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!dismissed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s did not end within %lld s\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        dismissed_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable dismissed_;
    bool done_ = false;
    std::thread thread_;
};

std::size_t open_descriptors() {
    std::size_t count = 0;
    DIR* listing = ::opendir("/proc/self/fd");
    while (listing != nullptr && ::readdir(listing) != nullptr) ++count;
    if (listing != nullptr) ::closedir(listing);
    return count;
}

// std::cout's settings as the test found them, put back at the end.
class CoutSettingsRestored {
public:
    CoutSettingsRestored()
        : flags_(std::cout.flags()), fill_(std::cout.fill()), locale_(std::cout.getloc()) {}
    ~CoutSettingsRestored() {
        std::cout.flags(flags_);
        std::cout.fill(fill_);
        std::cout.width(0);
        std::cout.imbue(locale_);
    }
    CoutSettingsRestored(const CoutSettingsRestored&) = delete;
    CoutSettingsRestored& operator=(const CoutSettingsRestored&) = delete;

private:
    std::ios_base::fmtflags flags_;
    char fill_;
    std::locale locale_;
};

// The message of a line whatever the stream's number formatting made of its
// head ("[D] [...] message"), or "" when it has no such shape. Padding from
// a pending width may stand before or inside the first bracket.
std::string message_of(const std::string& line) {
    const std::size_t open = line.find('[');
    const std::size_t stamp = line.find("] [", open);
    if (open == std::string::npos || stamp == std::string::npos) return "";
    const std::size_t end_of_stamp = line.find("] ", stamp + 3);
    if (end_of_stamp == std::string::npos) return "";
    return line.substr(end_of_stamp + 2);
}

bool is_stage_of_a_request(const std::string& message) {
    static const std::vector<std::string> stages{
        "Performing external request", "Initializing socket", "Connecting to remote server",
        "Sending request",             "Receiving response",  "Cleaning up"};
    for (const std::string& stage : stages) {
        if (message == stage) return true;
    }
    return message.rfind("Response: thread ", 0) == 0;
}

// `threads` threads, each making `calls` requests of its own data.
void request_from_threads(int threads, int calls) {
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t) {
        hosts.emplace_back([t, calls] {
            for (int i = 0; i < calls; ++i) {
                ReplyBuffer buffer;
                const std::string data = "thread " + std::to_string(t) + " call " + std::to_string(i);
                EXPECT_EQ(ORVIX_OK, request(data.c_str(), 0, buffer.data(), &buffer.size));
                EXPECT_EQ(data, buffer.reply());
            }
        });
    }
    for (std::thread& host : hosts) host.join();
}

// --- The host's own formatting, set before its threads start -------------------

// Groups digits in threes, as some locales do.
struct ThousandsGrouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

struct FormattingCase {
    const char* name;
    void (*apply)();
};

class HostFormatting : public ::testing::TestWithParam<FormattingCase> {};

// Under ThreadSanitizer this proves the log touches nothing of the host's
// stream that another thread's line writes; everywhere it proves lines whole.
TEST_P(HostFormatting, ThreadsOfCallsLogWholeLinesAndLeaveTheSettings) {
    FakeService service(ScriptedReply::echo());
    ReplyBuffer init;
    {
        StdoutCapture quiet;
        ASSERT_EQ(ORVIX_OK, initialize(service.port(), init.data(), &init.size));
    }
    const CoutSettingsRestored restored;
    GetParam().apply();
    const std::ios_base::fmtflags flags = std::cout.flags();
    const char fill = std::cout.fill();

    constexpr int threads = 8;
    constexpr int calls = 10;
    StdoutCapture capture;
    request_from_threads(threads, calls);
    const std::vector<std::string> lines = split_lines(capture.finish());

    EXPECT_EQ(static_cast<std::size_t>(threads * calls) * lines_of_a_successful_call, lines.size());
    for (const std::string& line : lines) {
        EXPECT_TRUE(is_stage_of_a_request(message_of(line))) << "a broken line: " << line;
    }
    EXPECT_EQ(flags, std::cout.flags());
    EXPECT_EQ(fill, std::cout.fill());
    EXPECT_EQ(0, std::cout.width());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostFormatting,
    ::testing::Values(
        FormattingCase{"hexadecimal_base", [] { std::cout << std::hex; }},
        FormattingCase{"left_adjustment_with_a_width",
                       [] { std::cout << std::left << std::setw(12); }},
        FormattingCase{"fill", [] { std::cout << std::setfill('*'); }},
        FormattingCase{"sign_shown", [] { std::cout << std::showpos; }},
        FormattingCase{"locale_with_grouping",
                       [] { std::cout.imbue(std::locale(std::locale::classic(), new ThousandsGrouping)); }},
        FormattingCase{"classic_locale_with_a_named_numeric_category", [] {
                           std::cout.imbue(std::locale(std::locale::classic(), "C.UTF-8",
                                                       std::locale::numeric));
                       }}),
    [](const ::testing::TestParamInfo<FormattingCase>& info) { return std::string(info.param.name); });

// --- A width left pending, wider than any line buffer ------------------------

TEST(PendingWidth, APaddedLineWiderThanTheLineBufferGoesOutWhole) {
    FakeService service(ScriptedReply::echo());
    ReplyBuffer init;
    {
        StdoutCapture quiet;
        ASSERT_EQ(ORVIX_OK, initialize(service.port(), init.data(), &init.size));
    }
    constexpr std::streamsize width = 4580;
    constexpr int threads = 16;
    StdoutCapture capture;
    std::cout.width(width);
    request_from_threads(threads, 1);
    const std::vector<std::string> lines = split_lines(capture.finish());

    ASSERT_EQ(static_cast<std::size_t>(threads) * lines_of_a_successful_call, lines.size());
    int padded = 0;
    for (const std::string& line : lines) {
        std::string unpadded = line;
        if (line.size() > static_cast<std::size_t>(width) && line[0] == '0') {
            ++padded;
            EXPECT_EQ(std::string(width - 1, '0'), line.substr(0, width - 1));
            unpadded = line.substr(width - 1);
        }
        const auto parsed = parse_line(unpadded);
        EXPECT_TRUE(parsed.has_value() && is_stage_of_a_request(parsed->message))
            << "a torn line: " << unpadded.substr(0, 120);
    }
    EXPECT_EQ(1, padded) << "the width pads exactly one line";
    EXPECT_EQ(0, std::cout.width());
}

// --- A host that holds stdout's lock ------------------------------------------

// The host groups its own output with flockfile and makes a call inside the
// group while another thread's calls log; std::cout has formatting of its
// own, so every line needs the log's care.
TEST(HostLocks, AHostHoldingStdoutsLockMayCallWhileOthersLog) {
    // The other thread's call may be connected and waiting for the lock to
    // log its next stage while the host's own call is served.
    FakeService service(ScriptedReply::echo(), FakeService::Concurrently{});
    ReplyBuffer init;
    {
        StdoutCapture quiet;
        ASSERT_EQ(ORVIX_OK, initialize(service.port(), init.data(), &init.size));
    }
    const CoutSettingsRestored restored;
    std::cout << std::hex;
    constexpr int groups = 30;

    StdoutCapture capture;
    {
        const Watchdog watchdog(60s, "a host holding stdout's lock");
        std::thread other([] { request_from_threads(1, 3 * groups); });
        for (int group = 0; group < groups; ++group) {
            ::flockfile(stdout);
            std::printf("host group %d begins\n", group);
            ReplyBuffer buffer;
            const std::string data = "thread 9 call " + std::to_string(group);
            EXPECT_EQ(ORVIX_OK, request(data.c_str(), 0, buffer.data(), &buffer.size));
            std::printf("host group %d ends\n", group);
            ::funlockfile(stdout);
        }
        other.join();
    }
    const std::vector<std::string> lines = split_lines(capture.finish());

    // Nothing of another thread lands inside a group: its lock held them off.
    int groups_seen = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("host group ", 0) != 0) continue;
        ASSERT_LT(i + lines_of_a_successful_call + 1, lines.size());
        const std::string group = std::to_string(groups_seen);
        EXPECT_EQ("host group " + group + " begins", lines[i]);
        for (std::size_t k = 1; k <= lines_of_a_successful_call; ++k) {
            EXPECT_TRUE(is_stage_of_a_request(message_of(lines[i + k]))) << lines[i + k];
        }
        EXPECT_EQ("Response: thread 9 call " + group, message_of(lines[i + lines_of_a_successful_call]));
        EXPECT_EQ("host group " + group + " ends", lines[i + lines_of_a_successful_call + 1]);
        i += lines_of_a_successful_call + 1;
        ++groups_seen;
    }
    EXPECT_EQ(groups, groups_seen);
}

// stdout's lock as a host takes it. ThreadSanitizer does not know flockfile
// as a lock, so it is told of the order the lock makes, as the library tells
// it of its own lines.
class HostHoldsStdout {
public:
    HostHoldsStdout() {
        ::flockfile(stdout);
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(stdout);
#endif
    }
    ~HostHoldsStdout() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(stdout);
#endif
        ::funlockfile(stdout);
    }
    HostHoldsStdout(const HostHoldsStdout&) = delete;
    HostHoldsStdout& operator=(const HostHoldsStdout&) = delete;
};

// A host thread changes std::cout's locale and flags under stdout's lock,
// as the header allows, while threads of calls log: every line reads the
// stream under the same lock, so no line sees a locale being replaced (under
// AddressSanitizer the old reads crashed in the locale's destructor).
TEST(HostLocks, AHostChangingTheStreamUnderStdoutsLockRacesWithNoLine) {
    FakeService service(ScriptedReply::echo());
    ReplyBuffer init;
    {
        StdoutCapture quiet;
        ASSERT_EQ(ORVIX_OK, initialize(service.port(), init.data(), &init.size));
    }
    const CoutSettingsRestored restored;
    const std::locale grouping(std::locale::classic(), new ThousandsGrouping);
    std::atomic<bool> calls_done{false};
    int changes = 0;

    StdoutCapture capture;
    std::thread changer([&] {
        while (!calls_done.load()) {
            const HostHoldsStdout held;
            const bool odd = (++changes % 2) != 0;
            std::cout.imbue(odd ? grouping : std::locale::classic());
            std::cout.flags(odd ? std::ios_base::hex | std::ios_base::left : std::ios_base::dec);
        }
    });
    constexpr int threads = 8;
    constexpr int calls = 40;
    request_from_threads(threads, calls);
    calls_done.store(true);
    changer.join();
    const std::vector<std::string> lines = split_lines(capture.finish());

    EXPECT_GT(changes, 1) << "the host never changed the stream";
    EXPECT_EQ(static_cast<std::size_t>(threads * calls) * lines_of_a_successful_call, lines.size());
    for (const std::string& line : lines) {
        EXPECT_TRUE(is_stage_of_a_request(message_of(line))) << "a broken line: " << line;
    }
}

// --- Cancellation ----------------------------------------------------------------

struct CallThread {
    pthread_t thread{};
    std::atomic<bool> returned{false};
};

void* call_until_cancelled(void* argument) {
    auto* state = static_cast<CallThread*>(argument);
    ReplyBuffer buffer;
    request("blocked", 0, buffer.data(), &buffer.size);
    state->returned = true;
    return nullptr;
}

TEST(Cancellation, AThreadCancelledInACallEndsAndTheCallsSocketIsClosed) {
    FakeService service(ScriptedReply::silent_until_peer_closes());
    ReplyBuffer init;
    {
        StdoutCapture quiet;
        service.set_reply(ScriptedReply::bytes("ready"));
        ASSERT_EQ(ORVIX_OK, initialize(service.port(), init.data(), &init.size));
        service.set_reply(ScriptedReply::silent_until_peer_closes());
    }
    ASSERT_TRUE(service.wait_for_connections_ended(1));
    const std::size_t descriptors = open_descriptors();

    CallThread blocked;
    ASSERT_EQ(0, ::pthread_create(&blocked.thread, nullptr, call_until_cancelled, &blocked));
    ASSERT_TRUE(service.wait_for_requests(2));
    ASSERT_EQ(0, ::pthread_cancel(blocked.thread));
    void* ended = nullptr;
    ASSERT_EQ(0, ::pthread_join(blocked.thread, &ended));

    EXPECT_EQ(PTHREAD_CANCELED, ended);
    EXPECT_FALSE(blocked.returned) << "the call returned instead of ending its thread";
    EXPECT_TRUE(service.wait_for_connections_ended(2))
        << "the service never saw the cancelled call's connection close";
    // The thread's unwinding closed the call's socket before the join, and
    // the service closed its side before it counted the end.
    EXPECT_EQ(descriptors, open_descriptors());

    // Neither stdout's lock nor anything else stays held: the next call works.
    const Watchdog watchdog(30s, "the call after a cancellation");
    service.set_reply(ScriptedReply::bytes("after"));
    StdoutCapture capture;
    ReplyBuffer buffer;
    EXPECT_EQ(ORVIX_OK, request("next", 0, buffer.data(), &buffer.size));
    const std::vector<std::string> log = summarize(capture.finish());
    EXPECT_EQ("after", buffer.reply());
    ASSERT_EQ(lines_of_a_successful_call, log.size());
    EXPECT_EQ("D Response: after", log.back());
}

void* call_in_a_loop(void* argument) {
    auto* calls = static_cast<std::atomic<int>*>(argument);
    for (;;) {
        ReplyBuffer buffer;
        request("loop", 0, buffer.data(), &buffer.size);
        ++*calls;
    }
    return nullptr;
}

// Cancels land wherever the thread happens to be: in a stage's line, in a
// connect, a send, a receive. None may take the process down.
TEST(Cancellation, CancelsAtAnyMomentOfACallLeaveTheProcessWhole) {
#if defined(__SANITIZE_ADDRESS__)
    // GCC 12's AddressSanitizer fails its own stack check ("CHECK failed:
    // asan_thread.cpp:371") when a cancel unwinds a frame it has poisoned;
    // the cancellation above runs under it, this one in the other legs.
    GTEST_SKIP() << "AddressSanitizer's runtime cannot unwind arbitrary cancels";
#endif
    FakeService service(ScriptedReply::echo());
    ReplyBuffer init;
    StdoutCapture quiet;
    ASSERT_EQ(ORVIX_OK, initialize(service.port(), init.data(), &init.size));
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    const Watchdog watchdog(120s, "cancelled calls");
    for (int round = 0; round < 40; ++round) {
        std::atomic<int> calls{0};
        pthread_t thread{};
        ASSERT_EQ(0, ::pthread_create(&thread, nullptr, call_in_a_loop, &calls));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(0, ::pthread_cancel(thread));
        void* ended = nullptr;
        ASSERT_EQ(0, ::pthread_join(thread, &ended));
        EXPECT_EQ(PTHREAD_CANCELED, ended);
    }
    ReplyBuffer buffer;
    EXPECT_EQ(ORVIX_OK, request("still working", 0, buffer.data(), &buffer.size));
    EXPECT_EQ("still working", buffer.reply());
}

// --- Children started during a call ------------------------------------------------

// Starts `argv` with its standard output on a pipe and returns what it wrote.
using Launcher = std::string (*)(const std::vector<const char*>& argv);

std::string read_all_and_wait(int from, pid_t child) {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(from, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    ::close(from);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

std::string with_fork_and_exec(const std::vector<const char*>& argv) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], 1);
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(ends[1]);
    return read_all_and_wait(ends[0], child);
}

std::string with_posix_spawn(const std::vector<const char*>& argv) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    pid_t child = -1;
    const int started = ::posix_spawn(&child, argv[0], &actions, nullptr,
                                      const_cast<char* const*>(argv.data()), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (started != 0) {
        ::close(ends[0]);
        return "posix_spawn failed";
    }
    return read_all_and_wait(ends[0], child);
}

struct LaunchCase {
    const char* name;
    Launcher launch;
};

class ChildProcess : public ::testing::TestWithParam<LaunchCase> {};

// The test's own sockets are close-on-exec, so any socket the child holds
// is the library's.
TEST_P(ChildProcess, StartedDuringACallInheritsNoSocket) {
    FakeService service(ScriptedReply::bytes("ready"));
    ReplyBuffer init;
    StdoutCapture quiet;
    ASSERT_EQ(ORVIX_OK, initialize(service.port(), init.data(), &init.size));
    service.set_reply(ScriptedReply::silent_until_peer_closes());

    CallThread blocked;
    ASSERT_EQ(0, ::pthread_create(&blocked.thread, nullptr, call_until_cancelled, &blocked));
    ASSERT_TRUE(service.wait_for_requests(2));
    const std::string listing = GetParam().launch({"/bin/ls", "-l", "/proc/self/fd", nullptr});
    ::pthread_cancel(blocked.thread);
    ::pthread_join(blocked.thread, nullptr);

    EXPECT_NE(std::string::npos, listing.find("/proc/")) << "the child listed nothing: " << listing;
    EXPECT_EQ(std::string::npos, listing.find("socket:")) << "the child holds a socket:\n" << listing;
}

INSTANTIATE_TEST_SUITE_P(Launchers, ChildProcess,
                         ::testing::Values(LaunchCase{"fork_and_exec", with_fork_and_exec},
                                           LaunchCase{"posix_spawn", with_posix_spawn}),
                         [](const ::testing::TestParamInfo<LaunchCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvix::testing
