// stdout on POSIX, behind the platform layer: its lock, a write that
// finishes the line whatever the descriptor does meanwhile, and SIGPIPE
// kept from the host.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <stdio.h>
#include <streambuf>
#include <typeinfo>
#include <unistd.h>

#if __has_include(<ext/stdio_sync_filebuf.h>)
#include <ext/stdio_sync_filebuf.h>
#define ORVIX_KNOWS_THE_STDIO_BUFFER 1
#endif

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

bool writes_through_to_stdout(std::streambuf* buffer) noexcept {
#if defined(ORVIX_KNOWS_THE_STDIO_BUFFER)
    // libstdc++'s buffer of a stream synchronised with stdio: std::cout's as
    // the runtime made it. Its exact type, not a host's class derived from it.
    using StdioBuffer = __gnu_cxx::stdio_sync_filebuf<char>;
    return buffer != nullptr && typeid(*buffer) == typeid(StdioBuffer) &&
           static_cast<StdioBuffer*>(buffer)->file() == stdout;
#else
    // Another C++ runtime's: the line goes through the stream.
    static_cast<void>(buffer);
    return false;
#endif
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
    if (hold.blocked_here) {
        take_broken_pipe(set);
        change_thread_mask(SIG_UNBLOCK, &set, nullptr);
    } else if (!hold.pending_before && broken_pipe_pending()) {
        take_broken_pipe(set);
    }
}

}  // namespace orvix::platform
