// stdout's lock and thread cancellation on POSIX, behind the platform layer.
#include "platform/platform.h"

#include <pthread.h>
#include <stdio.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace orvix::platform {
namespace {

// ThreadSanitizer does not know flockfile as a lock; it is told of the
// order the lock makes, so what lines share under it is not a race to it.
void lock_taken() noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(stdout);
#endif
}

void lock_about_to_go() noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(stdout);
#endif
}

}  // namespace

void lock_standard_output() noexcept {
    ::flockfile(stdout);
    lock_taken();
}

void unlock_standard_output() noexcept {
    lock_about_to_go();
    ::funlockfile(stdout);
}

StandardOutputWrite write_locked_standard_output(const char* data, std::size_t length) noexcept {
    const bool written = ::fwrite_unlocked(data, 1, length, stdout) == length;
    if (!written) return {false, false};
    return {true, ::fflush_unlocked(stdout) == 0};
}

int hold_cancellation() noexcept {
    int saved = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &saved);
    return saved;
}

void restore_cancellation(int saved) noexcept { ::pthread_setcancelstate(saved, nullptr); }

}  // namespace orvix::platform
