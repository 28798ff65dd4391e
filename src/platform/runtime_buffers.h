// The C++ runtime's own stream buffers, told apart from a host's classes by
// their exact dynamic type: a class derived from one of them may override
// anything, so it counts as the host's.
#pragma once

#include <streambuf>

namespace orvix::platform {

// True when `buffer` is the runtime's buffer of a stream synchronised with
// stdio (std::cout's as the runtime made it) over stdout.
bool is_stdio_pass_through(const std::streambuf* buffer) noexcept;

// True when `buffer` is one of the runtime's own buffers that run no code of
// the host's: the stdio pass-through, std::filebuf or std::stringbuf.
bool is_runtime_buffer(const std::streambuf* buffer) noexcept;

}  // namespace orvix::platform
