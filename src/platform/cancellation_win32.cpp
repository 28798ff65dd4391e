// Windows threads are not cancelled by unwinding, so there is no
// cancellation to hold off.
#include "platform/platform.h"

namespace orvix::platform {

int hold_cancellation() noexcept { return 0; }

void restore_cancellation(int) noexcept {}

}  // namespace orvix::platform
