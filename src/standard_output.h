// std::cout as the C++ runtime sets it up is an unbuffered stream over C's
// stdout: each write is one fwrite and each flush one fflush. A plain line
// on such a stream goes to stdout by those very calls, under the stdout
// lock the line already holds, without std::ostream's layer around them.
#pragma once

#include <cstddef>
#include <ostream>

namespace orvix {

// True when `out`'s buffer is the runtime's own one over stdout (the stream
// is synchronised with stdio), and the stream is good, tied to no stream and
// not unit-buffered: a write and a flush on it then do exactly what
// write_past_the_stream() does.
bool passes_straight_to_stdout(const std::ostream& out) noexcept;

// Writes `length` bytes on stdout and flushes it, the caller holding stdout's
// lock, and leaves `out` in the state its own write and flush would: badbit
// (and the flush's failbit) after a short write, badbit after a failed flush.
void write_past_the_stream(std::ostream& out, const char* data, std::size_t length);

}  // namespace orvix
