// stdout on Windows, behind the platform layer. A console or pipe write is
// neither interrupted by signals nor non-blocking there, and there is no
// SIGPIPE, so every line goes through the DLL's own std::cout.
#include "platform/platform.h"

#include <cstdio>
#include <stdio.h>

namespace orvix::platform {

void lock_standard_output() noexcept { ::_lock_file(stdout); }

void unlock_standard_output() noexcept { ::_unlock_file(stdout); }

bool writes_through_to_stdout(std::streambuf*) noexcept { return false; }

bool write_standard_output(const char* data, std::size_t length) noexcept {
    return std::fwrite(data, 1, length, stdout) == length && std::fflush(stdout) == 0;
}

BrokenPipeHold hold_broken_pipe() noexcept { return {false, false}; }

void release_broken_pipe(const BrokenPipeHold&) noexcept {}

}  // namespace orvix::platform
