// What the test hosts share: their checks, said on stderr, the calls they
// make, and a probe of stdout's lock from host code.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_service.h"

namespace orvix::testing {

// Says on stderr what did not hold; the host's exit status is verdict().
void check(bool held, const char* what);
int verdict();

// An initialisation, then `calls` requests; the count of results that were
// not 0.
int failed_calls(const FakeService& service, int calls);

// An initialisation, then a request on a thread of its own that `service`
// holds in its receive: between the two steps the host acts while the call
// is under way, and finish() lets the reply go and returns the result.
class CallHeldInItsReceive {
public:
    explicit CallHeldInItsReceive(FakeService& service);
    ~CallHeldInItsReceive();
    CallHeldInItsReceive(const CallHeldInItsReceive&) = delete;
    CallHeldInItsReceive& operator=(const CallHeldInItsReceive&) = delete;

    std::int32_t finish();

private:
    FakeService& service_;
    std::int32_t result_;
    std::thread calling_;
};

// The count of lines in `text` that parse as whole log lines.
std::size_t whole_lines_in(const std::string& text);

// Tells host code whether the thread it runs on holds stdout's lock (the
// lock is recursive, so that thread cannot try it itself): a thread of the
// probe's own takes the lock while the asker waits. Another thread's hold is
// brief and the prober gets the lock soon after; the asker's own hold lasts
// while it waits, so no answer within a margin no loaded machine reaches
// means the asker holds it.
class StdoutLockProbe {
public:
    StdoutLockProbe();
    ~StdoutLockProbe();
    StdoutLockProbe(const StdoutLockProbe&) = delete;
    StdoutLockProbe& operator=(const StdoutLockProbe&) = delete;

    bool held_by_the_caller();

private:
    void answer_questions();

    std::mutex asking_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread prober_;
};

}  // namespace orvix::testing
