// Where a line goes by what std::cout's buffer is, and that lines from
// concurrent threads arrive whole and in order on each route.
#include <gtest/gtest.h>

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <ext/stdio_sync_filebuf.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger.h"
#include "platform/platform.h"
#include "support/guarded_capture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace orvix::testing {
namespace {

using platform::LineRoute;

// A buffer class of the host's: a string buffer that it derived, which may
// override anything, so the library takes it for the host's.
class DerivedStringBuffer : public std::stringbuf {};

// A thread-safe capture of the host's own class.
class HostCapture : public GuardedCapture {
public:
    HostCapture() : GuardedCapture(mutex_) {}

private:
    std::mutex mutex_;
};

std::string temporary_file_name() {
    return ::testing::TempDir() + "orvix-line-routes-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

struct RouteCase {
    const char* name;
    std::function<std::unique_ptr<std::streambuf>()> make;  // null: std::cout's own
    LineRoute route;
};

class RouteOfABuffer : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteOfABuffer, IsJudgedByItsExactClass) {
    const RouteCase& c = GetParam();
    const std::unique_ptr<std::streambuf> made = c.make ? c.make() : nullptr;
    const std::streambuf* const buffer = made ? made.get() : std::cout.rdbuf();
    EXPECT_EQ(static_cast<int>(c.route), static_cast<int>(platform::line_route_of(buffer)));
}

std::unique_ptr<std::streambuf> open_file_buffer() {
    auto file = std::make_unique<std::filebuf>();
    file->open(temporary_file_name(), std::ios::out);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, RouteOfABuffer,
    ::testing::Values(
        RouteCase{"couts_own_over_stdout", nullptr, LineRoute::standard_output},
        RouteCase{"unsynced_over_stdout",
                  [] {
                      // Over the FILE, as sync_with_stdio(false) makes it: its
                      // end leaves the descriptor open.
                      return std::make_unique<__gnu_cxx::stdio_filebuf<char>>(stdout,
                                                                              std::ios::out);
                  },
                  LineRoute::unsynced_standard_output},
        RouteCase{"unsynced_over_stderr",
                  [] {
                      return std::make_unique<__gnu_cxx::stdio_filebuf<char>>(stderr,
                                                                              std::ios::out);
                  },
                  LineRoute::file_buffer},
        RouteCase{"string", [] { return std::make_unique<std::stringbuf>(); },
                  LineRoute::string_buffer},
        RouteCase{"file", open_file_buffer, LineRoute::file_buffer},
        RouteCase{"pass_through_over_stderr",
                  [] { return std::make_unique<__gnu_cxx::stdio_sync_filebuf<char>>(stderr); },
                  LineRoute::host_buffer},
        RouteCase{"derived_string", [] { return std::make_unique<DerivedStringBuffer>(); },
                  LineRoute::host_buffer},
        RouteCase{"host_class", [] { return std::make_unique<HostCapture>(); },
                  LineRoute::host_buffer}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// --- Lines from concurrent threads -------------------------------------------

// Each thread's lines, checked whole and in order in what was captured.
void expect_whole_lines_in_order(const std::string& captured, int threads, int lines_per_thread) {
    std::vector<int> next_line(threads, 0);
    const auto lines = split_lines(captured);
    ASSERT_EQ(static_cast<std::size_t>(threads * lines_per_thread), lines.size());
    for (const std::string& text : lines) {
        const auto line = parse_line(text);
        ASSERT_TRUE(line.has_value()) << text;
        int t = -1;
        int i = -1;
        ASSERT_EQ(2, std::sscanf(line->message.c_str(), "thread %d line %d", &t, &i)) << text;
        ASSERT_TRUE(t >= 0 && t < threads) << text;
        EXPECT_EQ(next_line[t]++, i) << "a thread's lines came out of order";
    }
}

void log_from_threads(int threads, int lines_per_thread) {
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, lines_per_thread] {
            for (int i = 0; i < lines_per_thread; ++i) logger.info("thread %i line %i", t, i);
        });
    }
    for (std::thread& writer : writers) writer.join();
}

constexpr int threads = 8;
constexpr int lines_per_thread = 300;

// std::cout as the runtime set it up, on the process's standard output: each
// line goes to the descriptor with one write, under stdout's lock.
TEST(ConcurrentLines, StayWholeOnStandardOutput) {
    ASSERT_EQ(LineRoute::standard_output, platform::line_route_of(std::cout.rdbuf()));
    StdoutCapture capture;
    log_from_threads(threads, lines_per_thread);
    expect_whole_lines_in_order(capture.finish(), threads, lines_per_thread);
}

// std::cout on another buffer for the time of the test.
template <typename Buffer, typename Read>
void expect_whole_lines_on(Buffer& buffer, LineRoute route, Read read) {
    ASSERT_EQ(route, platform::line_route_of(&buffer));
    std::streambuf* const saved = std::cout.rdbuf(&buffer);
    log_from_threads(threads, lines_per_thread);
    std::cout.rdbuf(saved);
    expect_whole_lines_in_order(read(), threads, lines_per_thread);
}

TEST(ConcurrentLines, StayWholeOnAStringBuffer) {
    std::stringbuf buffer;
    expect_whole_lines_on(buffer, LineRoute::string_buffer, [&] { return buffer.str(); });
}

TEST(ConcurrentLines, StayWholeOnAFileBuffer) {
    const std::string path = temporary_file_name();
    std::filebuf buffer;
    ASSERT_NE(nullptr, buffer.open(path, std::ios::out | std::ios::trunc));
    expect_whole_lines_on(buffer, LineRoute::file_buffer, [&] {
        buffer.close();
        std::ifstream written(path);
        std::ostringstream text;
        text << written.rdbuf();
        return text.str();
    });
    std::remove(path.c_str());
}

// A buffer of the host's gets each line whole in one write; with no lock
// of ours held, keeping lines whole across threads is its own mutex's job.
TEST(ConcurrentLines, StayWholeOnAHostsBufferThatLocksItself) {
    HostCapture buffer;
    expect_whole_lines_on(buffer, LineRoute::host_buffer, [&] { return buffer.text(); });
}

}  // namespace
}  // namespace orvix::testing
