// orvix-service's standard error on a pipe that a test holds and reads.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace orvix::testing {

// The service's standard error on a pipe the test holds.
class StandardErrorPipe {
public:
    StandardErrorPipe() {
        if (::pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~StandardErrorPipe() {
        close_reader();
        if (ends_[1] >= 0) ::close(ends_[1]);
    }
    StandardErrorPipe(const StandardErrorPipe&) = delete;
    StandardErrorPipe& operator=(const StandardErrorPipe&) = delete;

    // The write end, for the service, which owns it from then on.
    int give_writer() {
        const int writer = ends_[1];
        ends_[1] = -1;
        return writer;
    }
    // Reads until a line holds `text`. False when the pipe ends, or `seconds` pass, before `text` comes.
    bool read_until(const std::string& text, int seconds = 60) { return read_until_seen(text, 1, seconds); }
    // Reads until `text` has come `times` times in all.
    bool read_until_seen(const std::string& text, std::size_t times, int seconds = 60) {
        char chunk[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (occurrences(text) < times) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{ends_[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            const ssize_t n = ::read(ends_[0], chunk, sizeof chunk);
            if (n <= 0) return false;
            seen_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    // All that has been read so far.
    const std::string& seen() const { return seen_; }
    void close_reader() {
        if (ends_[0] >= 0) ::close(ends_[0]);
        ends_[0] = -1;
    }

private:
    std::size_t occurrences(const std::string& text) const {
        std::size_t count = 0;
        for (std::size_t at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + 1)) ++count;
        return count;
    }

    int ends_[2] = {-1, -1};
    std::string seen_;
};

}  // namespace orvix::testing
