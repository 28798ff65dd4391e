// A host with a runtime setting of its own that every line of the library
// meets: unsynchronised stdio, a number facet of its own, std::cout over a
// FILE of its own (a cookie stream), a buffer class of its own, or the
// runtime's file buffer over a FIFO that a host thread drains. Its calls come
// from several threads against a fake service of its own; it says on stderr
// what did not hold and exits 0 when every check held. Lines that go to
// stdout are counted by the test that runs it. A watchdog ends it (SIGALRM)
// should a call never return.
//
//   host_settings_host unsynced | facet | cookie-file | host-buffer | fifo-file-buffer
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_sync_filebuf.h>
#include <fstream>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdio.h>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fcntl.h>

#include "host/host_checks.h"
#include "orvixlib.h"
#include "support/guarded_capture.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"

namespace orvix::testing {
namespace {

// Long enough for a loaded machine under a sanitizer or an emulator.
constexpr unsigned watchdog_seconds = 60;
constexpr int threads = 8;
constexpr int calls_per_thread = 40;
constexpr std::size_t lines_expected =
    lines_of_a_successful_call * threads * (calls_per_thread + 1);

// Each thread's initialisation and requests, all at once; the count of
// results that were not 0.
int failed_calls_from_threads() {
    FakeService service(ScriptedReply::bytes("OK"), FakeService::Concurrently{});
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] { failed += failed_calls(service, calls_per_thread); });
    }
    for (std::thread& caller : callers) caller.join();
    return failed.load();
}

// Counts the times host code ran, and the times it ran under stdout's lock.
struct HostCodeRuns {
    StdoutLockProbe probe;
    std::atomic<int> runs{0};
    std::atomic<int> under_stdouts_lock{0};

    void ran() {
        ++runs;
        if (probe.held_by_the_caller()) ++under_stdouts_lock;
    }

    void check_never_under_the_lock(const char* what) {
        check(runs.load() > 0, what);
        check(under_stdouts_lock.load() == 0, "no host code ran under stdout's lock");
    }
};


void check_lines(const std::string& text) {
    check(whole_lines_in(text) == lines_expected, "every line arrived whole, none lost or doubled");
    check(split_lines(text).size() == lines_expected, "no torn pieces beside them");
}

// --- The host's settings -------------------------------------------------

// std::cout unsynchronised with stdio: its lines go to stdout, where the
// test counts them.
int unsynced() {
    std::ios::sync_with_stdio(false);
    check(failed_calls_from_threads() == 0, "every call returned 0");
    std::cout << "host: done" << std::endl;
    return verdict();
}

// A number facet of the host's that prints what the standard one prints.
class HostNumbers : public std::num_put<char> {
public:
    explicit HostNumbers(HostCodeRuns& runs) : std::num_put<char>(1), runs_(runs) {}

protected:
    iter_type do_put(iter_type out, std::ios_base& stream, char_type fill,
                     long value) const override {
        runs_.ran();
        return std::num_put<char>::do_put(out, stream, fill, value);
    }

private:
    HostCodeRuns& runs_;
};

void warm_number_cache(const std::locale& locale) {
    std::ostringstream warm;
    warm.imbue(locale);
    warm << 0L;
}

int facet() {
    HostCodeRuns runs;
    // The locale keeps the facet (its reference count starts at 1), so it
    // outlives every copy a line takes.
    HostNumbers numbers(runs);
    const std::locale saved = std::cout.imbue(std::locale(std::locale::classic(), &numbers));
    // The runtime fills a new locale's number cache on its first use and
    // publishes it inside the uninstrumented libstdc++, so threads that all
    // format first would be a race report of the runtime's, not the
    // library's. The host formats once first, as hosts do before threads.
    warm_number_cache(std::cout.getloc());
    runs.runs = 0;
    check(failed_calls_from_threads() == 0, "every call returned 0");
    std::cout.imbue(saved);
    runs.check_never_under_the_lock("the host's facet formatted the lines");
    std::cout << "host: done" << std::endl;
    return verdict();
}

// std::cout through the runtime's stdio pass-through over a FILE of the
// host's, whose write function is host code.
struct CookieTarget {
    HostCodeRuns runs;
    std::mutex mutex;
    std::string text;
};

ssize_t write_to_cookie(void* cookie, const char* data, size_t size) {
    auto& target = *static_cast<CookieTarget*>(cookie);
    target.runs.ran();
    const std::lock_guard<std::mutex> locked(target.mutex);
    target.text.append(data, size);
    return static_cast<ssize_t>(size);
}

int cookie_file() {
    CookieTarget target;
    cookie_io_functions_t functions{};
    functions.write = write_to_cookie;
    FILE* const cookie = ::fopencookie(&target, "w", functions);
    if (cookie == nullptr) return 2;
    int failed;
    {
        __gnu_cxx::stdio_sync_filebuf<char> through(cookie);
        std::streambuf* const saved = std::cout.rdbuf(&through);
        failed = failed_calls_from_threads();
        std::cout.rdbuf(saved);
    }
    std::fclose(cookie);
    check(failed == 0, "every call returned 0");
    target.runs.check_never_under_the_lock("the cookie's write function took the lines");
    check_lines(target.text);
    return verdict();
}

int host_buffer() {
    HostCodeRuns runs;
    std::mutex guard;
    GuardedCapture capture(guard, [&runs] { runs.ran(); });
    std::streambuf* const saved = std::cout.rdbuf(&capture);
    const int failed = failed_calls_from_threads();
    std::cout.rdbuf(saved);
    check(failed == 0, "every call returned 0");
    runs.check_never_under_the_lock("the host's buffer took the lines");
    check_lines(capture.text());
    return verdict();
}

// The lines of `text` that are not empty.
std::vector<std::string> filled_lines(const std::string& text) {
    std::vector<std::string> filled;
    for (std::string& line : split_lines(text)) {
        if (!line.empty()) filled.push_back(std::move(line));
    }
    return filled;
}

// std::cout on the runtime's own file buffer over a FIFO that is full when a
// call's line comes, drained a byte at a time by a host thread that prints
// through stdio before each read: the line's write waits for a thread that
// needs stdout's lock. One calling thread, so that the FIFO is full exactly
// when its line comes; the FIFO is filled with empty lines.
int fifo_file_buffer() {
    // A folder of its own, where the user's TMPDIR says.
    const char* const temporary = std::getenv("TMPDIR");
    std::string folder = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                         "/orvix-fifo-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return 2;
    const std::string fifo = folder + "/lines";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return 2;
    // The drainer's lines go nowhere: what matters is that printf takes
    // stdout's lock.
    std::fflush(stdout);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;

    // The reading end first, so that the writing ends open at once.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    check(reader >= 0 && ::fcntl(reader, F_SETFL, 0) == 0, "the FIFO's reading end opened");
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    check(filler >= 0, "the FIFO's filling end opened");
    std::filebuf file;
    check(file.open(fifo, std::ios::out) != nullptr, "the file buffer opened the FIFO");
    std::streambuf* const saved = std::cout.rdbuf(&file);

    FakeService service(ScriptedReply::bytes("OK"));
    CallHeldInItsReceive call(service);
    while (::write(filler, "\n", 1) == 1) {
    }
    std::string drained;
    std::thread drainer([&] {
        char byte;
        for (;;) {
            std::printf("drainer: reading\n");
            std::fflush(stdout);
            if (::read(reader, &byte, 1) != 1) break;
            drained.push_back(byte);
        }
    });
    const std::int32_t result = call.finish();
    const int failed = failed_calls(service, calls_per_thread);
    std::cout.rdbuf(saved);
    file.close();
    ::close(filler);
    drainer.join();
    ::close(reader);
    ::unlink(fifo.c_str());
    ::rmdir(folder.c_str());
    check(result == ORVIX_OK && failed == 0, "every call returned 0");
    const std::size_t lines = lines_of_a_successful_call * (calls_per_thread + 3);
    check(whole_lines_in(drained) == lines, "every line arrived whole, none lost or doubled");
    check(filled_lines(drained).size() == lines, "no torn pieces beside them");
    return verdict();
}

}  // namespace
}  // namespace orvix::testing

int main(int argc, char** argv) {
    using namespace orvix::testing;
    alarm(watchdog_seconds);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "unsynced") return unsynced();
    if (mode == "facet") return facet();
    if (mode == "cookie-file") return cookie_file();
    if (mode == "host-buffer") return host_buffer();
    if (mode == "fifo-file-buffer") return fifo_file_buffer();
    std::fprintf(stderr, "usage: host_settings_host unsynced | facet | cookie-file | host-buffer |"
                         " fifo-file-buffer\n");
    return 2;
}
