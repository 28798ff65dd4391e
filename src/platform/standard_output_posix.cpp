// stdout on POSIX, behind the platform layer: its lock, the file-line lock,
// a write that finishes the line whatever the descriptor does meanwhile,
// and SIGPIPE held off only around the library's own writes.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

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

pthread_mutex_t file_lines = PTHREAD_MUTEX_INITIALIZER;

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

// The SIGPIPE bit of a "SigPnd:" line's hexadecimal mask.
bool has_broken_pipe_bit(const char* hex) noexcept {
    char* end = nullptr;
    const unsigned long long mask = std::strtoull(hex, &end, 16);
    return end != hex && ((mask >> (SIGPIPE - 1)) & 1u) != 0;
}

// Whether SIGPIPE is pending on the calling thread itself, not only on the
// process: sigpending() tells the two apart from nothing, the kernel's
// status of the thread does. Read only where the host's own mask holds the
// signal and one is pending; when it cannot be read the answer is yes, so
// the host's signal is never the one taken.
bool pending_on_this_thread() noexcept {
    sigset_t pending;
    ::sigemptyset(&pending);
    if (::sigpending(&pending) != 0 || ::sigismember(&pending, SIGPIPE) != 1) return false;
    const int status = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0) return true;
    char text[4096];
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(status, text + length, sizeof text - 1 - length);
        if (got > 0) length += static_cast<std::size_t>(got);
        if (got == 0 || length == sizeof text - 1 || (got < 0 && errno != EINTR)) break;
    }
    ::close(status);
    text[length] = '\0';
    static constexpr char tag[] = "\nSigPnd:";
    const char* const line = std::strstr(text, tag);
    return line == nullptr || has_broken_pipe_bit(line + sizeof tag - 1);
}

// The state of the exported call running on this thread; plain data, with
// nothing to construct or destroy.
thread_local BrokenPipeCall current_call = {false, false, false};

}  // namespace

void lock_standard_output() noexcept {
    ::flockfile(stdout);
    lock_taken();
}

void unlock_standard_output() noexcept {
    lock_about_to_go();
    ::funlockfile(stdout);
}

void lock_file_lines() noexcept { ::pthread_mutex_lock(&file_lines); }

void unlock_file_lines() noexcept { ::pthread_mutex_unlock(&file_lines); }

bool write_standard_output(const char* data, std::size_t length) noexcept {
    hold_broken_pipe_for_write();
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
            take_broken_pipe_of_failed_write();
            return false;
        }
    }
    return true;
}

BrokenPipeCall begin_broken_pipe_call() noexcept {
    const BrokenPipeCall outer = current_call;
    current_call = BrokenPipeCall{false, false, false};
    return outer;
}

void end_broken_pipe_call(const BrokenPipeCall& outer) noexcept {
    give_back_broken_pipe();
    current_call = outer;
}

void hold_broken_pipe_for_write() noexcept {
    BrokenPipeCall& call = current_call;
    if (call.mask_known) return;
    const sigset_t set = broken_pipe_only();
    sigset_t host_mask;
    ::sigemptyset(&host_mask);
    change_thread_mask(SIG_BLOCK, &set, &host_mask);
    call.mask_known = true;
    call.blocked_here = ::sigismember(&host_mask, SIGPIPE) == 0;
    // The host holds SIGPIPE itself: one of its own may be pending on this
    // thread already, and ours would merge into it.
    call.thread_pending = !call.blocked_here && pending_on_this_thread();
}

void take_broken_pipe_of_failed_write() noexcept {
    if (errno != EPIPE || !current_call.mask_known || current_call.thread_pending) return;
    // The kernel raised it at this thread, and a wait takes the thread's own
    // pending signal before the process's.
    const sigset_t set = broken_pipe_only();
    const timespec at_once{0, 0};
    const int saved_errno = errno;
    while (::sigtimedwait(&set, nullptr, &at_once) < 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

void give_back_broken_pipe() noexcept {
    BrokenPipeCall& call = current_call;
    if (call.blocked_here) {
        const sigset_t set = broken_pipe_only();
        change_thread_mask(SIG_UNBLOCK, &set, nullptr);
    }
    call = BrokenPipeCall{false, false, false};
}

}  // namespace orvix::platform
