// stdout on Windows, behind the platform layer. A console or pipe write is
// neither interrupted by signals nor non-blocking there, and there is no
// SIGPIPE, so a line goes through the DLL's own std::cout: under stdout's
// lock while its buffer is the runtime's own, after it otherwise.
#include "platform/platform.h"

#include <cstdio>
#include <ostream>
#include <stdio.h>

#include "platform/runtime_buffers.h"

namespace orvix::platform {

void lock_standard_output() noexcept { ::_lock_file(stdout); }

void unlock_standard_output() noexcept { ::_unlock_file(stdout); }

LineRoute line_route_of(const std::ostream& stream) noexcept {
    if (stream.tie() != nullptr) return LineRoute::host_buffer;
    return is_runtime_buffer(stream.rdbuf()) ? LineRoute::runtime_buffer : LineRoute::host_buffer;
}

bool write_standard_output(const char* data, std::size_t length) noexcept {
    return std::fwrite(data, 1, length, stdout) == length && std::fflush(stdout) == 0;
}

BrokenPipeHold hold_broken_pipe() noexcept { return {false, false}; }

void release_broken_pipe(const BrokenPipeHold&) noexcept {}

bool broken_pipe_pending_now() noexcept { return false; }

void note_broken_pipe_after_write(bool) noexcept {}

}  // namespace orvix::platform
