#include "line_output.h"

#include "platform/platform.h"

namespace orvix {

LineOutput::LineOutput(std::ostream& stream) noexcept
    : stream_(stream),
      // A tied stream is flushed by the stream's own write first, so that
      // case keeps the stream's way.
      to_descriptor_(stream.tie() == nullptr && platform::writes_through_to_stdout(stream.rdbuf())) {}

void LineOutput::write(const char* data, std::size_t length) {
    if (length == 0) return;
    if (!to_descriptor_) {
        stream_.write(data, static_cast<std::streamsize>(length));
        return;
    }
    if (!stream_.good()) return;
    // The state the stream's own write and flush leave after a failure.
    if (!platform::write_standard_output(data, length)) stream_.setstate(std::ios_base::badbit);
}

void LineOutput::finish() {
    // The descriptor's write has nothing left to flush.
    if (!to_descriptor_) stream_.flush();
}

}  // namespace orvix
