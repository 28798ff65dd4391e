// stdout on Windows, behind the platform layer. A console or pipe write is
// neither interrupted by signals nor non-blocking there, and there is no
// SIGPIPE, so a line for stdout goes through the C runtime's stdout under
// its lock.
#include "platform/platform.h"

#include <cstdio>
#include <stdio.h>
#include <windows.h>

namespace orvix::platform {
namespace {

SRWLOCK file_lines = SRWLOCK_INIT;

}  // namespace

void lock_standard_output() noexcept { ::_lock_file(stdout); }

void unlock_standard_output() noexcept { ::_unlock_file(stdout); }

void lock_file_lines() noexcept { ::AcquireSRWLockExclusive(&file_lines); }

void unlock_file_lines() noexcept { ::ReleaseSRWLockExclusive(&file_lines); }

bool write_standard_output(const char* data, std::size_t length) noexcept {
    return std::fwrite(data, 1, length, stdout) == length && std::fflush(stdout) == 0;
}

BrokenPipeCall begin_broken_pipe_call() noexcept { return {false, false, false}; }

void end_broken_pipe_call(const BrokenPipeCall&) noexcept {}

void hold_broken_pipe_for_write() noexcept {}

void take_broken_pipe_of_failed_write() noexcept {}

void give_back_broken_pipe() noexcept {}

}  // namespace orvix::platform
