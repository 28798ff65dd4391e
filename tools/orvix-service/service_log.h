// orvix-service's log on standard error, written by a thread of its own so
// that a stderr nobody reads never stops the service answering: lines wait
// in a bounded queue, and when it is full they are dropped and counted. The
// lines queued at a time go out with one write, so none splits around
// another program's output.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace orvix::tools {

class ServiceLog {
public:
    // The process's one log, whose writer lives until the process ends.
    static ServiceLog& instance();

    // Queues "orvix-service: LINE"; never blocks on standard error.
    void line(const std::string& text);

    // Waits at most `limit` for the queued lines to be written.
    void drain(std::chrono::milliseconds limit);

private:
    ServiceLog() = default;
    void write_forever();

    static constexpr std::size_t queue_limit = 1024;

    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0;
    bool writing_ = false;
};

}  // namespace orvix::tools
