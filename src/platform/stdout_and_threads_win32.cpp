// stdout's lock on Windows, behind the platform layer. Windows threads are
// not cancelled by unwinding, so there is no cancellation to hold off.
#include "platform/platform.h"

#include <cstdio>
#include <stdio.h>

namespace orvix::platform {

void lock_standard_output() noexcept { ::_lock_file(stdout); }

void unlock_standard_output() noexcept { ::_unlock_file(stdout); }

// The lock is recursive, so the locking calls take it again cheaply.
StandardOutputWrite write_locked_standard_output(const char* data, std::size_t length) noexcept {
    const bool written = std::fwrite(data, 1, length, stdout) == length;
    if (!written) return {false, false};
    return {true, std::fflush(stdout) == 0};
}

int hold_cancellation() noexcept { return 0; }

void restore_cancellation(int) noexcept {}

}  // namespace orvix::platform
