// orvix-service at its limits, with OrvixLib as its client where the client
// matters: a call that the service closes before it has read the request
// must fail, never succeed with nothing; a normal client is not closed to
// make room; answered, lingering connections make room first; the log stays
// the size of the traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "orvixlib.h"
#include "support/reply_buffer.h"
#include "tools/child_process.h"
#include "tools/raw_client.h"
#include "tools/standard_error_pipe.h"

namespace orvix::testing {
namespace {

// std::cout's buffer for one test: it holds the line "Sending request" (the
// call has connected and not sent) until the test releases it, so that the
// test acts in that moment.
class HeldBeforeTheSend : public std::streambuf {
public:
    HeldBeforeTheSend() : saved_(std::cout.rdbuf(this)) {}
    ~HeldBeforeTheSend() override {
        release();
        std::cout.rdbuf(saved_);
    }

    // Waits until a call has connected and is about to send.
    bool wait_until_held() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
    }

    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const std::string line(data, static_cast<std::size_t>(count));
        if (line.find("Sending request") != std::string::npos) {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return count;
    }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }

private:
    std::streambuf* saved_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

// Initialises the library for the service on `port`.
void initialize_for(int port) {
    ReplyBuffer init;
    ASSERT_EQ(ORVIX_OK, initialize(port, init.data(), &init.size));
}

// A request on a thread of its own, whose send the test holds; its result
// and reply.
struct HeldCall {
    std::int32_t result = 99;
    std::string reply;
    std::thread thread;

    HeldCall() {
        thread = std::thread([this] {
            ReplyBuffer buffer;
            result = request("late", 0, buffer.data(), &buffer.size);
            if (result == ORVIX_OK) reply.assign(buffer.data(), static_cast<std::size_t>(buffer.size));
        });
    }
    void join() { thread.join(); }
};

// At the cap, a call that has connected but not yet sent is closed to admit
// a waiting client once it has been silent long enough; its call must then
// fail.
TEST(LateSend, AtTheCapACallClosedBeforeItSentFails) {
    RunningService service({"--max-connections", "1"});
    initialize_for(service.port());
    std::unique_ptr<HeldCall> call;
    {
        HeldBeforeTheSend held;
        call = std::make_unique<HeldCall>();
        ASSERT_TRUE(held.wait_until_held());
        // The waiting client is admitted only by closing the held call.
        RawClient waiting(service.port());
        waiting.send_text("0|waiting");
        EXPECT_EQ("waiting", waiting.receive_all());
        held.release();
        call->join();
    }
    EXPECT_EQ(ORVIX_FAILED, call->result) << "reply \"" << call->reply << "\"";
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// The same at the idle time-out.
TEST(LateSend, AtTheIdleTimeOutACallClosedBeforeItSentFails) {
    StandardErrorPipe log;
    RunningService service({"--idle-timeout", "1"}, ServiceLaunch{0, log.give_writer()});
    initialize_for(service.port());
    std::unique_ptr<HeldCall> call;
    {
        HeldBeforeTheSend held;
        call = std::make_unique<HeldCall>();
        ASSERT_TRUE(held.wait_until_held());
        ASSERT_TRUE(log.read_until("nothing sent in 1 s: reset"));
        held.release();
        call->join();
    }
    EXPECT_EQ(ORVIX_FAILED, call->result) << "reply \"" << call->reply << "\"";
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// A raw client that connects, waits, then sends, while others wait to be
// admitted: it is answered or sees a reset, never an orderly end with
// nothing. The wait is the case.
TEST(LateSend, ARawClientThatSendsLateIsAnsweredOrReset) {
    RunningService service({"--max-connections", "2"});
    constexpr int clients = 8;
    std::vector<std::thread> threads;
    std::atomic<int> empty_answers{0};
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            RawClient client(service.port());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            try {
                client.send_text("0|late " + std::to_string(i));
                const std::optional<std::string> reply = client.receive_all_unless_reset();
                if (reply && reply->empty()) ++empty_answers;
            } catch (const std::exception&) {
                // Reset before the send: a failure the client sees.
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, empty_answers.load());
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// Answered clients that sent more than OrvixLib sends and hold their end
// open fill the cap; a normal client is let in by closing one of them, not
// after their lingering bound.
TEST(Lingering, AnsweredConnectionsMakeRoomForANormalClient) {
    StandardErrorPipe log;
    RunningService service({"--max-connections", "4"}, ServiceLaunch{0, log.give_writer()});
    const std::string large = "0|" + std::string(20000, 'a');
    std::vector<std::unique_ptr<RawClient>> holding;
    for (int i = 0; i < 4; ++i) {
        holding.push_back(std::make_unique<RawClient>(service.port()));
        holding.back()->send_text(large);
        ASSERT_FALSE(holding.back()->receive_once().empty()) << "client " << i;
    }
    RawClient normal(service.port());
    normal.send_text("0|normal");
    EXPECT_EQ("normal", normal.receive_all());
    EXPECT_TRUE(log.read_until("answered and lingering: closed to admit a waiting connection"));
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// --- The log ---------------------------------------------------------------

// Lines of the log that record an exchange ("... -> ...").
std::size_t exchange_lines(const std::string& log) {
    std::size_t count = 0;
    for (std::size_t at = log.find(" -> "); at != std::string::npos; at = log.find(" -> ", at + 4)) {
        ++count;
    }
    return count;
}

TEST(ServiceLogSize, ALargeRequestsLineIsBoundedAndSaysItsSize) {
    StandardErrorPipe log;
    RunningService service({}, ServiceLaunch{0, log.give_writer()});
    RawClient client(service.port());
    const std::string data(16381, '\x80');
    client.send_text("0|" + data);
    ASSERT_EQ(data, client.receive_all());
    ASSERT_TRUE(log.read_until("16381 bytes"));
    ASSERT_TRUE(log.read_until("\n"));
    const std::string& seen = log.seen();
    const std::size_t begin = seen.rfind('\n', seen.find("16383 bytes"));
    const std::size_t end = seen.find('\n', seen.find("16381 bytes"));
    ASSERT_NE(std::string::npos, end);
    EXPECT_LT(end - begin, 1024u) << seen.substr(begin, 200);
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// With standard error a file, which always keeps up, no line is dropped.
TEST(ServiceLogSize, StandardErrorAFileKeepsEveryLine) {
    char path[] = "/tmp/orvix-service-log-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);
    const int reader = ::dup(file);
    constexpr int requests = 300;
    {
        RunningService service({}, ServiceLaunch{0, file});
        const std::string data(16381, '\x80');
        for (int i = 0; i < requests; ++i) {
            RawClient client(service.port());
            client.send_text("0|" + data);
            ASSERT_EQ(data, client.receive_all()) << "request " << i;
        }
        EXPECT_EQ(0, service.stop(SIGTERM));
    }
    std::string log;
    char chunk[65536];
    ssize_t got;
    ::lseek(reader, 0, SEEK_SET);
    while ((got = ::read(reader, chunk, sizeof chunk)) > 0) log.append(chunk, static_cast<std::size_t>(got));
    ::close(reader);
    EXPECT_EQ(static_cast<std::size_t>(requests), exchange_lines(log));
    EXPECT_EQ(std::string::npos, log.find("dropped"));
}

// --- Signals as a parent left them -------------------------------------------

// nohup leaves SIGHUP ignored: the service keeps serving through one, and
// still stops on SIGTERM.
TEST(InheritedSignals, AnIgnoredHangUpStaysIgnored) {
    ServiceLaunch launch;
    launch.through_nohup = true;
    RunningService service({}, launch);
    service.signal(SIGHUP);
    RawClient client(service.port());
    client.send_text("0|after the hang-up");
    EXPECT_EQ("after the hang-up", client.receive_all());
    EXPECT_EQ(0, service.stop(SIGTERM));
}

// --close with --delay closes no earlier than the delay; the delay can
// only come out longer on a busy machine.
TEST(CloseWithDelay, ClosesWithoutReplyAfterTheDelay) {
    RunningService service({"--close", "--delay", "300"});
    RawClient client(service.port());
    const auto sent = std::chrono::steady_clock::now();
    client.send_text("0|x");
    EXPECT_EQ("", client.receive_all());
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
    EXPECT_EQ(0, service.stop(SIGTERM));
}

}  // namespace
}  // namespace orvix::testing
