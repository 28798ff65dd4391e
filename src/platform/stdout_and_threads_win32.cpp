// stdout's lock on Windows, behind the platform layer. Windows threads are
// not cancelled by unwinding, so there is no cancellation to hold off.
#include "platform/platform.h"

#include <stdio.h>

namespace orvix::platform {

void lock_standard_output() noexcept { ::_lock_file(stdout); }

void unlock_standard_output() noexcept { ::_unlock_file(stdout); }

int hold_cancellation() noexcept { return 0; }

void restore_cancellation(int) noexcept {}

}  // namespace orvix::platform
