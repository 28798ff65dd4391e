#include "line_output.h"

#include <cerrno>
#include <cstring>

#include "line_locks.h"
#include "thread_exit.h"

namespace orvix {

using platform::LineRoute;

namespace {

// The buffer's own write and flush, as the stream's would use them: a short
// write or a failed flush fails the line.
bool write_and_flush(std::streambuf& buffer, const char* data, std::size_t length) {
    const auto count = static_cast<std::streamsize>(length);
    return buffer.sputn(data, count) == count && buffer.pubsync() != -1;
}

// A write of the runtime's to a descriptor on the library's behalf (a file
// buffer's, the unsynchronised buffer's flush): SIGPIPE held off around it,
// and the one a broken pipe raised there taken. True when `write` was.
template <typename Write>
bool write_to_a_descriptor(Write write) {
    platform::hold_broken_pipe_for_write();
    errno = 0;
    const bool written = write();
    if (!written) platform::take_broken_pipe_of_failed_write();
    return written;
}

bool write_file_line(std::streambuf& buffer, const char* data, std::size_t length) {
    const FileLinesLocked locked;
    return write_to_a_descriptor([&] { return write_and_flush(buffer, data, length); });
}

// A host's buffer runs under the host's own signal mask.
ORVIX_CATCHES_THREAD_EXIT bool write_host_line(std::streambuf& buffer, const char* data,
                                               std::size_t length) {
    platform::give_back_broken_pipe();
    try {
        return write_and_flush(buffer, data, length);
    }
    ORVIX_LET_THREAD_EXIT_PASS
    catch (...) {
        return false;
    }
}

}  // namespace

LockedLineOutput::LockedLineOutput(std::ostream& stream, std::streambuf* buffer,
                                   LineRoute route) noexcept
    : stream_(stream), buffer_(buffer), route_(route) {}

void LockedLineOutput::fail() {
    failed_ = true;
    stream_.setstate(std::ios_base::badbit);
}

void LockedLineOutput::write(const char* data, std::size_t length) {
    if (length == 0 || failed_) return;
    switch (route_) {
    case LineRoute::unsynced_standard_output:
        if (!buffer_flushed_) {
            buffer_flushed_ = true;
            if (!write_to_a_descriptor([this] { return buffer_->pubsync() != -1; })) {
                fail();
                return;
            }
        }
        [[fallthrough]];
    case LineRoute::standard_output:
        if (!platform::write_standard_output(data, length)) fail();
        return;
    case LineRoute::string_buffer: {
        const auto count = static_cast<std::streamsize>(length);
        if (buffer_->sputn(data, count) != count) fail();
        return;
    }
    case LineRoute::file_buffer:
    case LineRoute::host_buffer:
        // Never written under stdout's lock.
        fail();
        return;
    }
}

void LockedLineOutput::finish() {
    if (!failed_ && route_ == LineRoute::string_buffer && buffer_->pubsync() == -1) fail();
}

void LineStorage::write(const char* data, std::size_t length) {
    if (spilled_.empty() && length <= sizeof fixed_ - used_) {
        std::memcpy(fixed_ + used_, data, length);
        used_ += length;
        return;
    }
    if (spilled_.empty()) spilled_.assign(fixed_, fixed_ + used_);
    spilled_.insert(spilled_.end(), data, data + length);
}

void hand_over_line(std::ostream& stream, std::streambuf* buffer, LineRoute route,
                    const char* data, std::size_t length) {
    bool written = true;
    switch (route) {
    case LineRoute::standard_output:
    case LineRoute::unsynced_standard_output:
    case LineRoute::string_buffer: {
        // The buffer judged for the line, even if the host has set another
        // since: the decision is made once.
        const StandardOutputLocked locked;
        LockedLineOutput output(stream, buffer, route);
        output.write(data, length);
        output.finish();
        return;
    }
    case LineRoute::file_buffer:
        written = buffer != nullptr && write_file_line(*buffer, data, length);
        break;
    case LineRoute::host_buffer:
        written = buffer != nullptr && write_host_line(*buffer, data, length);
        break;
    }
    if (!written) {
        const StandardOutputLocked locked;
        stream.setstate(std::ios_base::badbit);
    }
}

}  // namespace orvix
