#include "host/host_checks.h"

#include <chrono>
#include <cstdio>
#include <stdio.h>

#include "orvixlib.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"

namespace orvix::testing {
namespace {

int failures = 0;

}  // namespace

void check(bool held, const char* what) {
    if (!held) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int verdict() { return failures == 0 ? 0 : 1; }

int failed_calls(const FakeService& service, int calls) {
    int failed = 0;
    ReplyBuffer buffer;
    if (initialize(service.port(), buffer.data(), &buffer.size) != ORVIX_OK) ++failed;
    for (int i = 0; i < calls; ++i) {
        buffer = ReplyBuffer();
        if (request("ping", 0, buffer.data(), &buffer.size) != ORVIX_OK) ++failed;
    }
    return failed;
}

CallHeldInItsReceive::CallHeldInItsReceive(FakeService& service)
    : service_(service), result_(ORVIX_FAILED) {
    ReplyBuffer init;
    check(initialize(service.port(), init.data(), &init.size) == ORVIX_OK, "initialised");
    service.hold_replies();
    calling_ = std::thread([this] {
        ReplyBuffer reply;
        result_ = request("ping", 0, reply.data(), &reply.size);
    });
    // The request has arrived, so the call is under way, and it cannot end
    // before its reply is released.
    check(service.wait_for_requests(2), "the call's request arrived");
}

CallHeldInItsReceive::~CallHeldInItsReceive() {
    if (calling_.joinable()) finish();
}

std::int32_t CallHeldInItsReceive::finish() {
    service_.release_replies();
    calling_.join();
    return result_;
}

std::size_t whole_lines_in(const std::string& text) {
    std::size_t whole = 0;
    for (const std::string& line : split_lines(text)) {
        if (parse_line(line).has_value()) ++whole;
    }
    return whole;
}

StdoutLockProbe::StdoutLockProbe() : prober_([this] { answer_questions(); }) {}

StdoutLockProbe::~StdoutLockProbe() {
    {
        const std::lock_guard<std::mutex> locked(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    prober_.join();
}

bool StdoutLockProbe::held_by_the_caller() {
    constexpr auto margin = std::chrono::seconds(10);
    const std::lock_guard<std::mutex> one_question(asking_);
    std::unique_lock<std::mutex> locked(mutex_);
    // A question the caller's own hold left unanswered is answered once
    // that hold ended, before the next is asked.
    changed_.wait(locked, [this] { return !busy_; });
    asked_ = true;
    busy_ = true;
    changed_.notify_all();
    return !changed_.wait_for(locked, margin, [this] { return !busy_; });
}

void StdoutLockProbe::answer_questions() {
    std::unique_lock<std::mutex> locked(mutex_);
    for (;;) {
        changed_.wait(locked, [this] { return stopping_ || asked_; });
        if (stopping_) return;
        asked_ = false;
        locked.unlock();
        ::flockfile(stdout);
        ::funlockfile(stdout);
        locked.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace orvix::testing
