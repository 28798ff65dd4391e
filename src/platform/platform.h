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

// Takes and releases the library's lock for lines into a runtime file
// buffer (see LineRoute::file_buffer). No other lock is taken under it and
// no host code runs under it. Constant-initialised, nothing to destroy.
void lock_file_lines() noexcept;
void unlock_file_lines() noexcept;

// Where a log line for std::cout goes, judged from its buffer under stdout's
// lock. Only the C++ runtime's own code may run under a lock of ours, so a
// buffer is taken for the runtime's only when its exact class is one of the
// runtime's; a class derived from one may override anything.
enum class LineRoute {
    // The runtime's pass-through to the process's stdout (std::cout as the
    // runtime made it): the line goes to stdout's descriptor by
    // write_standard_output(), under stdout's lock.
    standard_output,
    // The runtime's unsynchronised buffer over stdout's descriptor (after
    // std::ios::sync_with_stdio(false)): what it holds is flushed, then the
    // line goes to the descriptor as above, under stdout's lock.
    unsynced_standard_output,
    // std::stringbuf: the buffer's own write, under stdout's lock; it waits
    // for nothing.
    string_buffer,
    // std::filebuf, or the runtime's unsynchronised buffer over another
    // descriptor: its write may wait for whoever reads the file (a FIFO a
    // host thread drains while it prints), so the line is written under the
    // library's file-line lock, never under stdout's.
    file_buffer,
    // Anything else, the runtime's pass-through over a FILE other than
    // stdout included (a FILE may be the host's cookie stream): handed to
    // the buffer with no lock of ours held.
    host_buffer,
};
LineRoute line_route_of(const std::streambuf* buffer) noexcept;

// Writes `length` bytes to stdout's descriptor, after what stdout's FILE
// still holds, the caller holding stdout's lock. A signal's interruption and
// a descriptor that would block are waited out; false only for a lasting
// failure (a closed pipe, a bad descriptor, an I/O error, a full disk).
// Holds SIGPIPE off first (hold_broken_pipe_for_write).
bool write_standard_output(const char* data, std::size_t length) noexcept;

// SIGPIPE is the host's except where the library's own write raises it. A
// call's state lives on its own stack frame's scope: begin_broken_pipe_call()
// saves the state of any call it is nested in (a host buffer that calls the
// library from inside a line) and starts a fresh one; end_broken_pipe_call()
// gives the host's mask back and restores the outer call's state. Where the
// signal does not exist all of these do nothing.
struct BrokenPipeCall {
    bool mask_known;      // the thread's mask has been read in this call
    bool blocked_here;    // this call blocked SIGPIPE (the host's mask let it through)
    bool thread_pending;  // the host's mask holds it, with one of its own pending on the thread
};
BrokenPipeCall begin_broken_pipe_call() noexcept;
void end_broken_pipe_call(const BrokenPipeCall& outer) noexcept;

// Before the library's own write to a descriptor (stdout's, or a runtime
// file buffer's flush): blocks SIGPIPE on the calling thread until the call
// ends or host code runs, the first time only, so a call whose lines reach
// no descriptor makes no signal call.
void hold_broken_pipe_for_write() noexcept;

// After such a write failed: when errno says EPIPE, takes the SIGPIPE it
// raised on the thread, unless it merged into one of the host's that was
// pending there already.
void take_broken_pipe_of_failed_write() noexcept;

// Before host code runs inside a call (a host's buffer, a tied stream): the
// host's own mask back, so the host meets its own SIGPIPE choice and a child
// it starts inherits its mask.
void give_back_broken_pipe() noexcept;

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
