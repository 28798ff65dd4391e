// Thread cancellation on POSIX, behind the platform layer.
#include "platform/platform.h"

#include <pthread.h>

namespace orvix::platform {

int hold_cancellation() noexcept {
    int saved = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &saved);
    return saved;
}

void restore_cancellation(int saved) noexcept { ::pthread_setcancelstate(saved, nullptr); }

}  // namespace orvix::platform
