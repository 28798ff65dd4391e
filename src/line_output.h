// The ways a log line's bytes leave the log, one per platform::LineRoute.
// A line that is the runtime's alone is written piece by piece with
// stdout's lock held (LockedLineOutput); any other line is first put
// together whole in storage of its own (LineStorage), with no lock held,
// and then handed over (hand_over_line).
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <vector>

#include "platform/platform.h"

namespace orvix {

// Where a line's bytes are written as they are put together.
class LineSink {
public:
    // May throw what the target throws.
    virtual void write(const char* data, std::size_t length) = 0;

protected:
    LineSink() = default;
    ~LineSink() = default;
    LineSink(const LineSink&) = default;
    LineSink& operator=(const LineSink&) = default;
};

// The routes under stdout's lock (standard_output, unsynced_standard_output
// and string_buffer), the caller holding it. Nothing more is written once
// the line has failed; a failure leaves the stream as its own write and
// flush would (badbit).
class LockedLineOutput final : public LineSink {
public:
    // `buffer` is the one judged for the line; `stream` gets its state.
    LockedLineOutput(std::ostream& stream, std::streambuf* buffer,
                     platform::LineRoute route) noexcept;
    void write(const char* data, std::size_t length) override;
    // Ends the line: the string buffer is flushed, as the stream's own
    // flush would.
    void finish();

private:
    // May throw, where the host asked the stream to.
    void fail();

    std::ostream& stream_;
    std::streambuf* buffer_;
    platform::LineRoute route_;
    bool failed_ = false;
    // The unsynchronised buffer's own bytes go out before the line's first.
    bool buffer_flushed_ = false;
};

// A line put together whole before it is handed over: in fixed storage
// while it fits, so a steady call allocates nothing, and on the heap beyond
// (a pending width wider than any line). A vector, not a string: the C++11
// string's members carry a newer libstdc++ symbol version than the library
// may need.
class LineStorage final : public LineSink {
public:
    void write(const char* data, std::size_t length) override;
    const char* data() const noexcept { return spilled_.empty() ? fixed_ : spilled_.data(); }
    std::size_t size() const noexcept { return spilled_.empty() ? used_ : spilled_.size(); }

private:
    char fixed_[4096 + 512];
    std::size_t used_ = 0;
    std::vector<char> spilled_;
};

// Hands a whole line to `buffer`, std::cout's buffer when the line was
// judged, by `route`, the caller holding no lock: the routes of stdout and
// the string buffer take stdout's lock, a file buffer the file-line lock, a
// host's buffer none. A failed line marks `stream` (badbit) under stdout's
// lock. Host code may run (the host's buffer); it may throw.
void hand_over_line(std::ostream& stream, std::streambuf* buffer, platform::LineRoute route,
                    const char* data, std::size_t length);

}  // namespace orvix
