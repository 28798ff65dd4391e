// The platform layer: the few socket, clock and formatting calls the library
// needs, with one implementation per platform (picked by CMake) so that the
// core carries no platform conditionals.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iosfwd>

namespace orvix::platform {

// A socket as the platform knows it, widened to one integer type. Both
// platforms' invalid values (-1 and INVALID_SOCKET) map to `invalid_socket`.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle invalid_socket = ~SocketHandle{0};

// Starts the socket layer for one exchange. Returns 0, or the platform's
// non-zero error code when it did not start. Where sockets need no start it
// always returns 0.
int start_sockets() noexcept;

// Releases one successful start_sockets().
void stop_sockets() noexcept;

// Creates an IPv4 TCP stream socket that no child process inherits
// (close-on-exec; not inheritable on Windows); `invalid_socket` when that
// fails.
SocketHandle open_stream_socket() noexcept;

// The three calls below block, and where threads can be cancelled they are
// the library's only cancellation points: they may end the calling thread by
// unwinding, so they are not noexcept.

// Connects to 127.0.0.1 on `port` (host byte order), completing a connect
// that a signal interrupted. False on any failure, also for `invalid_socket`.
bool connect_loopback(SocketHandle socket, std::uint16_t port);

// Sends all `length` bytes, continuing after short or interrupted sends.
// Never raises SIGPIPE. False when a send fails.
bool send_all(SocketHandle socket, const char* data, std::size_t length);

// One receive of at most `limit` bytes into `buffer`, retried only when a
// signal interrupted it. Returns the byte count (0 when the peer closed) or
// -1 on failure.
std::int32_t receive_once(SocketHandle socket, char* buffer, std::int32_t limit);

// Closes `socket` unless it is already invalid, and makes it invalid, so a
// second close is harmless. A cancellation point where threads can be
// cancelled, so the caller holds cancellation off around it.
void close_socket(SocketHandle& socket) noexcept;

// Takes and releases the C library's own lock on stdout, the one its stdout
// calls take and a host takes with flockfile(stdout) (_lock_file on
// Windows). It is recursive.
void lock_standard_output() noexcept;
void unlock_standard_output() noexcept;

// Where a log line for `stream` goes, judged under stdout's lock from its
// buffer and tie. Only code of the C++ runtime's own may run under that
// lock; a buffer class the host installed is the host's code.
enum class LineRoute {
    // The runtime's own pass-through to stdout: the line goes to stdout's
    // descriptor by write_standard_output(), under the lock (POSIX).
    descriptor,
    // A buffer of the runtime's own that runs no host code (the stdio
    // pass-through where it is not written around, a file, a string), with
    // no tied stream: the stream's own write and flush, under the lock.
    runtime_buffer,
    // Anything else: the line is handed to the buffer after the lock is
    // released.
    host_buffer,
};
LineRoute line_route_of(const std::ostream& stream) noexcept;

// Writes `length` bytes to stdout's descriptor, after what stdout itself
// still holds, the caller holding stdout's lock. A signal's interruption and
// a descriptor that would block are waited out; false only for a lasting
// failure (a closed pipe, a bad descriptor, an I/O error, a full disk). A
// SIGPIPE that the write raised is marked as the line's (see below).
bool write_standard_output(const char* data, std::size_t length) noexcept;

// Keeps SIGPIPE from the calling thread for one exported call, so that a
// log line to a pipe whose reader has gone cannot end the host: the signal
// is blocked, and at the end the one SIGPIPE that a line raised, if any, is
// taken before the thread's own mask is given back. Every other SIGPIPE
// stays the host's: one pending before the call, one the host sends during
// it. The host's disposition is never touched. Where the signal does not
// exist all of these do nothing.
struct BrokenPipeHold {
    bool blocked_here;    // the host's mask let SIGPIPE through
    bool pending_before;  // the host's mask held it, with one already pending
};
BrokenPipeHold hold_broken_pipe() noexcept;
void release_broken_pipe(const BrokenPipeHold& hold) noexcept;

// Brackets one write into a buffer outside the library (a host's stream
// buffer, a file): a SIGPIPE that became pending across it is the line's.
// `before` is what broken_pipe_pending_now() said just before the write.
bool broken_pipe_pending_now() noexcept;
void note_broken_pipe_after_write(bool before) noexcept;

// Holds off the cancellation of the calling thread and returns the state to
// give back to restore_cancellation(). Where threads cannot be cancelled
// both do nothing.
int hold_cancellation() noexcept;
void restore_cancellation(int saved) noexcept;

// The calendar time in whole seconds since the epoch.
std::int64_t current_time() noexcept;

// Converts `seconds` to local time (the process's time zone), thread-safely.
// False when the platform cannot convert it.
bool to_local_time(std::int64_t seconds, std::tm& out) noexcept;

// printf-style formatting into `buffer` of `size` (> 0) bytes; the text is
// always zero-terminated, cut to fit, and never written past the buffer.
// Returns its length.
std::size_t format_bounded(char* buffer, std::size_t size, const char* format,
                           std::va_list args) noexcept;

}  // namespace orvix::platform
