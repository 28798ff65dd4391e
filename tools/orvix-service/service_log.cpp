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
    std::unique_lock<std::mutex> lock(mutex_);
    emptied_.wait_for(lock, limit, [this] { return lines_.empty() && !writing_; });
}

void ServiceLog::write_forever() {
    // How long a line may wait for the writer: short beside anything a
    // person or a test reads the log for.
    constexpr std::chrono::milliseconds write_interval{5};
    std::string batch;
    for (;;) {
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (lines_.empty() && dropped_ == 0) queued_.wait_for(lock, write_interval);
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
        if (lines_.empty()) emptied_.notify_all();
    }
}

}  // namespace orvix::tools
