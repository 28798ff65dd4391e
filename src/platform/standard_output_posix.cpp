// stdout on POSIX, behind the platform layer: its lock, the route of a
// line, a write that finishes the line whatever the descriptor does
// meanwhile, and SIGPIPE kept from the host.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <stdio.h>
#include <ostream>
#include <unistd.h>

#include "platform/runtime_buffers.h"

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

// Waits until `descriptor` takes more bytes (or has failed, which the next
// write reports). False when it cannot be waited for.
bool wait_until_writable(int descriptor) noexcept {
    pollfd watched{descriptor, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, -1);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// The calling thread's signal mask. glibc's sigprocmask sets the calling
// thread's mask, as pthread_sigmask does; pthread_sigmask itself is in libc
// only from glibc 2.32, past what the library may need.
void change_thread_mask(int how, const sigset_t* set, sigset_t* old) noexcept {
    ::sigprocmask(how, set, old);
}

sigset_t broken_pipe_only() noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    return set;
}

bool broken_pipe_pending() noexcept {
    sigset_t pending;
    ::sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
}

// Set when a line raised SIGPIPE on this thread during the current call, so
// that the call's end takes that one and no other. A plain flag with
// nothing to construct or destroy.
thread_local bool line_raised_broken_pipe = false;

// Takes a pending SIGPIPE, if there is one, without waiting.
void take_broken_pipe(const sigset_t& set) noexcept {
    const timespec at_once{0, 0};
    while (::sigtimedwait(&set, nullptr, &at_once) < 0 && errno == EINTR) {
    }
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

LineRoute line_route_of(const std::ostream& stream) noexcept {
    // A tied stream is flushed by the stream's own write first, and what it
    // flushes may be the host's.
    if (stream.tie() != nullptr) return LineRoute::host_buffer;
    const std::streambuf* buffer = stream.rdbuf();
    if (is_stdio_pass_through(buffer)) return LineRoute::descriptor;
    return is_runtime_buffer(buffer) ? LineRoute::runtime_buffer : LineRoute::host_buffer;
}

bool write_standard_output(const char* data, std::size_t length) noexcept {
    // What the host's own stdio output left in stdout's buffer goes first;
    // with nothing there this makes no system call.
    ::fflush_unlocked(stdout);
    const int descriptor = ::fileno_unlocked(stdout);
    while (length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written > 0) {
            data += written;
            length -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_writable(descriptor)) return false;
        } else {
            // The kernel raised SIGPIPE at this thread, which holds it off.
            if (errno == EPIPE) line_raised_broken_pipe = true;
            return false;
        }
    }
    return true;
}

BrokenPipeHold hold_broken_pipe() noexcept {
    const sigset_t set = broken_pipe_only();
    sigset_t host_mask;
    ::sigemptyset(&host_mask);
    change_thread_mask(SIG_BLOCK, &set, &host_mask);
    if (::sigismember(&host_mask, SIGPIPE) == 0) return {true, false};
    // The host holds SIGPIPE itself; one of its own may be pending already.
    return {false, broken_pipe_pending()};
}

void release_broken_pipe(const BrokenPipeHold& hold) noexcept {
    const sigset_t set = broken_pipe_only();
    // A SIGPIPE that merged into one the host had pending before the call
    // is the host's: leaving one pending is what it had.
    if (line_raised_broken_pipe) {
        line_raised_broken_pipe = false;
        if (!hold.pending_before) take_broken_pipe(set);
    }
    if (hold.blocked_here) change_thread_mask(SIG_UNBLOCK, &set, nullptr);
}

bool broken_pipe_pending_now() noexcept { return broken_pipe_pending(); }

void note_broken_pipe_after_write(bool before) noexcept {
    if (!before && broken_pipe_pending()) line_raised_broken_pipe = true;
}

}  // namespace orvix::platform
