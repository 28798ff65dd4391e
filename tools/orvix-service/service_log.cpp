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
    queued_.notify_one();
}

void ServiceLog::drain(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    emptied_.wait_for(lock, limit, [this] { return lines_.empty() && !writing_; });
}

void ServiceLog::write_forever() {
    for (;;) {
        std::string next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return !lines_.empty(); });
            if (dropped_ > 0) {
                next = "orvix-service: " + std::to_string(dropped_) +
                       " log lines dropped: standard error was not read\n";
                dropped_ = 0;
            } else {
                next = std::move(lines_.front());
                lines_.pop_front();
            }
            writing_ = true;
        }
        // A reader that went away loses the line; the service goes on.
        write_to_standard_error(next.data(), next.size());
        std::lock_guard<std::mutex> lock(mutex_);
        writing_ = false;
        if (lines_.empty()) emptied_.notify_all();
    }
}

}  // namespace orvix::tools
