// The C++ runtime's own stream buffers, told apart from a host's classes by
// their exact dynamic type: a class derived from one of them may override
// anything, so it counts as the host's. The route of a line
// (platform::line_route_of) is judged from them.
#pragma once

#include <streambuf>

namespace orvix::platform {

// The runtime's buffers a log line can meet in std::cout.
enum class RuntimeBuffer {
    stdio_pass_through_to_stdout,  // synchronised with stdio, over stdout
    stdio_pass_through_elsewhere,  // synchronised with stdio, over another FILE
    unsynced_over_stdout,          // after sync_with_stdio(false), over stdout's descriptor
    file,                          // std::filebuf, or unsynchronised over another descriptor
    string,                        // std::stringbuf
    none,                          // not the runtime's: the host's class
};
RuntimeBuffer runtime_buffer_of(const std::streambuf* buffer) noexcept;

}  // namespace orvix::platform
