#include "orvix-service/service_log.h"

#include <thread>

#include "orvix-service/platform/process.h"

namespace orvix::tools {

ServiceLog& ServiceLog::instance() {
    // Never destroyed: its writer may still be blocked on standard error
    // when the process ends.
    static ServiceLog* const log = [] {
        auto* created = new ServiceLog;
        std::thread([created] { created->write_forever(); }).detach();
        return created;
    }();
    return *log;
}

void ServiceLog::line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.size() >= queue_limit) {
        ++dropped_;
        return;
    }
    lines_.push_back("orvix-service: " + text + "\n");
    // No wake-up: the writer looks for lines on its own every few
    // milliseconds, so a busy service does not switch to it for each line.
}

void ServiceLog::drain(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (lines_.empty() && dropped_ == 0 && !writing_) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ServiceLog::write_forever() {
    // How long a line may wait for the writer: short beside anything a
    // person or a test reads the log for.
    constexpr std::chrono::milliseconds write_interval{5};
    std::string batch;
    for (;;) {
        batch.clear();
        // Plain sleeps: a timed wait on a condition variable
        // (pthread_cond_clockwait) hung at times under GCC 12's
        // ThreadSanitizer.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!lines_.empty() || dropped_ > 0) break;
            }
            std::this_thread::sleep_for(write_interval);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // All that is queued goes out in one write, whole lines only.
            for (const std::string& queued : lines_) batch += queued;
            lines_.clear();
            if (dropped_ > 0) {
                batch += "orvix-service: " + std::to_string(dropped_) +
                         " log lines dropped: standard error was not read\n";
                dropped_ = 0;
            }
            writing_ = true;
        }
        // A reader that went away loses the lines; the service goes on.
        write_to_standard_error(batch.data(), batch.size());
        std::lock_guard<std::mutex> lock(mutex_);
        writing_ = false;
    }
}

}  // namespace orvix::tools
