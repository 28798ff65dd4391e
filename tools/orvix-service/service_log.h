// orvix-service's log on standard error, written by a thread of its own so
// that a stderr nobody reads never stops the service answering: lines wait
// in a queue bounded in bytes, and past the bound they are dropped and
// counted. The lines queued at a time go out with one write, so none splits
// around another program's output. An idle log sleeps until a line comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace orvix::tools {

class ServiceLog {
public:
    // The most the queue holds, in bytes; a line past it is dropped.
    static constexpr std::size_t queue_byte_limit = 1024 * 1024;

    // The process's one log, whose writer lives until the process ends.
    static ServiceLog& instance();

    // Queues "orvix-service: LINE"; never blocks on standard error.
    void line(const std::string& text);

    // Waits at most `limit` for the queued lines to be written.
    void drain(std::chrono::milliseconds limit);

private:
    ServiceLog() = default;
    void write_forever();
    bool nothing_to_write() const { return lines_.empty() && dropped_ == 0; }

    std::mutex mutex_;
    std::condition_variable queued_;  // the writer waits here for lines
    std::condition_variable written_;  // drain() waits here for the writer
    std::deque<std::string> lines_;
    std::size_t queued_bytes_ = 0;
    std::size_t dropped_ = 0;
    bool writer_waiting_ = false;
    bool writing_ = false;
};

}  // namespace orvix::tools
