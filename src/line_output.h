// The one way a log line's bytes leave the log, chosen once a line under
// stdout's lock. While std::cout is the C++ runtime's own pass-through to
// stdout, the bytes go to stdout's descriptor by the platform's own write,
// which finishes the line through interrupting signals and a non-blocking
// descriptor (stdio gives up there, and drops what it held). Any other
// buffer (a host's capture, a stream not synchronised with stdio) gets them
// by the stream's own write and flush.
#pragma once

#include <cstddef>
#include <ostream>

namespace orvix {

class LineOutput {
public:
    // `stream` is read here and written by the calls below, all with
    // stdout's lock held by the caller.
    explicit LineOutput(std::ostream& stream) noexcept;
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Writes the next bytes of the line. Nothing is written to a stream that
    // has failed; a lasting failure of the descriptor leaves the stream as
    // its own write and flush would (badbit).
    // May throw what the stream throws.
    void write(const char* data, std::size_t length);

    // Ends the line: the stream is flushed.
    void finish();

private:
    std::ostream& stream_;
    bool to_descriptor_;
};

}  // namespace orvix
