#include "orvix-service/service_log.h"

#include <thread>

#include "orvix-service/platform/process.h"

namespace orvix::tools {
namespace {

// A batch this large is not kept for the next one: its memory goes back.
constexpr std::size_t batch_kept_capacity = 64 * 1024;

// How long the writer, woken by a line, lets more gather before it writes:
// a busy service wakes it at most this often, not once a line, and a line
// waits no longer than this beside anything a person or a test reads it for.
constexpr std::chrono::milliseconds gathering_time{5};

}  // namespace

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
    std::string queued = "orvix-service: " + text + "\n";
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_bytes_ + queued.size() > queue_byte_limit) {
            ++dropped_;
        } else {
            queued_bytes_ += queued.size();
            lines_.push_back(std::move(queued));
        }
        // Only a writer that sleeps needs waking; a busy one takes the line
        // with its next batch.
        wake = writer_waiting_;
        writer_waiting_ = false;
    }
    if (wake) queued_.notify_one();
}

void ServiceLog::drain(std::chrono::milliseconds limit) {
    // The system clock's deadline: the steady clock's timed wait hung at
    // times under GCC 12's ThreadSanitizer.
    const auto deadline = std::chrono::system_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait_until(lock, deadline, [this] { return nothing_to_write() && !writing_; });
}

void ServiceLog::write_forever() {
    std::string batch;
    std::deque<std::string> taken;
    for (;;) {
        std::size_t dropped = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            writing_ = false;
            written_.notify_all();
            if (nothing_to_write()) {
                // Idle: no time-out, nothing wakes the writer but a line.
                while (nothing_to_write()) {
                    writer_waiting_ = true;
                    queued_.wait(lock);
                }
                lock.unlock();
                std::this_thread::sleep_for(gathering_time);
                lock.lock();
            }
            taken.swap(lines_);
            queued_bytes_ = 0;
            dropped = dropped_;
            dropped_ = 0;
            writing_ = true;
        }
        // All that was queued goes out in one write, whole lines only.
        for (const std::string& queued : taken) batch += queued;
        taken.clear();
        if (dropped > 0) {
            batch += "orvix-service: " + std::to_string(dropped) +
                     (dropped == 1 ? " log line" : " log lines") +
                     " dropped: the log's writer fell behind standard error\n";
        }
        // A reader that went away loses the lines; the service goes on.
        write_to_standard_error(batch.data(), batch.size());
        batch.clear();
        if (batch.capacity() > batch_kept_capacity) std::string().swap(batch);
    }
}

}  // namespace orvix::tools
