/*
 * Carries one log line to standard output by a route fixed at construction. The caller passes the
 * pieces to write() in order and then calls finish() once. A failure recorded in failed_ turns
 * later writes into no-ops. The two routes under the lock work through stream_, the third only
 * through host_buffer_.
 */
#include "line_output.h"

#include "thread_exit.h"

namespace orvix {

using platform::LineRoute;

LineOutput::LineOutput(std::ostream& stream, LineRoute route) noexcept
    : stream_(&stream), host_buffer_(nullptr), route_(route) {
    // The descriptor route needs no snapshot, because its finish() returns without comparing one.
    if (route_ == LineRoute::runtime_buffer) broken_pipe_before_ = platform::broken_pipe_pending_now();
}

LineOutput::LineOutput(std::streambuf* host_buffer) noexcept
    : stream_(nullptr), host_buffer_(host_buffer), route_(LineRoute::host_buffer) {
    broken_pipe_before_ = platform::broken_pipe_pending_now();
}

void LineOutput::write(const char* data, std::size_t length) {
    if (length == 0 || failed_) return;
    switch (route_) {
    case LineRoute::descriptor:
        if (!stream_->good()) return;
        // The state the stream's own write and flush leave after a failure.
        if (!platform::write_standard_output(data, length)) {
            failed_ = true;
            stream_->setstate(std::ios_base::badbit);
        }
        return;
    case LineRoute::runtime_buffer:
        stream_->write(data, static_cast<std::streamsize>(length));
        return;
    case LineRoute::host_buffer:
        write_to_host_buffer(data, length);
        return;
    }
}

ORVIX_CATCHES_THREAD_EXIT void LineOutput::write_to_host_buffer(const char* data,
                                                                std::size_t length) {
    // As the stream's own write: a short write or a throw fails the line.
    try {
        const auto count = static_cast<std::streamsize>(length);
        // The null test comes first, so a stream without a buffer fails the line instead of being
        // dereferenced.
        if (host_buffer_ == nullptr || host_buffer_->sputn(data, count) != count) failed_ = true;
    }
    // Stands before the catch-all, which would otherwise swallow the unwinding of an ending
    // thread.
    ORVIX_LET_THREAD_EXIT_PASS
    catch (...) {
        failed_ = true;
    }
}

ORVIX_CATCHES_THREAD_EXIT bool LineOutput::finish() {
    switch (route_) {
    case LineRoute::descriptor:
        // The descriptor's write has nothing left to flush.
        return true;
    case LineRoute::runtime_buffer:
        stream_->flush();
        platform::note_broken_pipe_after_write(broken_pipe_before_);
        return true;
    case LineRoute::host_buffer:
        try {
            // After a failed write the host's buffer is not called again; -1 is pubsync's failure
            // answer.
            if (!failed_ && host_buffer_->pubsync() == -1) failed_ = true;
        }
        ORVIX_LET_THREAD_EXIT_PASS
        catch (...) {
            failed_ = true;
        }
        platform::note_broken_pipe_after_write(broken_pipe_before_);
        // Only this route reports failure here, since the descriptor route has already set badbit
        // in write().
        return !failed_;
    }
    return true;
}

}  // namespace orvix
