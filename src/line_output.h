// The one way a log line's bytes leave the log, by the route judged under
// stdout's lock (platform::line_route_of). While std::cout is the C++
// runtime's own pass-through to stdout, the bytes go to stdout's descriptor
// by the platform's own write, which finishes the line through interrupting
// signals and a non-blocking descriptor (stdio gives up there, and drops
// what it held). Another buffer of the runtime's own gets them by the
// stream's own write and flush, still under the lock. A buffer of the
// host's gets them after the lock is released, straight into the buffer, so
// that nothing of the host's stream is read outside the lock.
#pragma once

#include <cstddef>
#include <ostream>

#include "platform/platform.h"

namespace orvix {

class LineOutput {
public:
    // The descriptor and runtime-buffer routes: `stream` is written with
    // stdout's lock held by the caller.
    LineOutput(std::ostream& stream, platform::LineRoute route) noexcept;
    // The host-buffer route: `buffer` is written with no lock held.
    explicit LineOutput(std::streambuf* host_buffer) noexcept;
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Writes the next bytes of the line. Nothing more is written once the
    // line has failed; under the lock a lasting failure leaves the stream as
    // its own write and flush would (badbit).
    // May throw what the stream throws.
    void write(const char* data, std::size_t length);

    // Ends the line: the stream is flushed. False when the line failed on
    // the host's buffer, which the caller then marks on the stream (badbit)
    // under the lock.
    bool finish();

private:
    void write_to_host_buffer(const char* data, std::size_t length);

    std::ostream* stream_;
    std::streambuf* host_buffer_;
    platform::LineRoute route_;
    bool failed_ = false;
    // Whether SIGPIPE was pending before the line went into a buffer that
    // may write to a pipe.
    bool broken_pipe_before_ = false;
};

}  // namespace orvix
