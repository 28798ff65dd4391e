/*
 * Stands between the code under test and the system's socket calls, so that a test can make chosen
 * calls fail, stop short or be interrupted. Except for close, which only records, each wrapper
 * asks the calling thread's armed plan for a fault. With none it passes the call on to the real
 * function; otherwise it acts the fault out. A plan is armed by its construction and disarmed by
 * its destruction.
 */
#include "faults/socket_faults.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {
// With --wrap the linker resolves a __real_ name to the original function; calling the plain name
// here could lead back into the wrapper.
int __real_socket(int domain, int type, int protocol);
int __real_connect(int fd, const sockaddr* address, socklen_t length);
int __real_poll(pollfd* fds, nfds_t count, int timeout);
int __real_getsockopt(int fd, int level, int name, void* value, socklen_t* length);
ssize_t __real_send(int fd, const void* data, size_t length, int flags);
ssize_t __real_recv(int fd, void* buffer, size_t length, int flags);
int __real_close(int fd);
}

namespace orvix::testing::faults {
namespace {

thread_local ArmedFaults* armed = nullptr;

Fault* take(Call call) {
    if (armed == nullptr) return nullptr;
    return armed->take(call);
}

int fail_with(int error) {
    errno = error;
    return -1;
}

// Waits for the peer's reset and takes the error it left, so that the next
// send meets a connection that is known to be gone.
void wait_for_peer_reset(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    while (__real_poll(&waiting, 1, 10000) > 0 && (waiting.revents & (POLLERR | POLLHUP)) == 0) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it; otherwise the next send would report the reset itself.
    __real_getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
}

}  // namespace

ArmedFaults::ArmedFaults(std::multimap<Call, Fault> faults) : faults_(std::move(faults)) {
    armed = this;
}

ArmedFaults::~ArmedFaults() { armed = nullptr; }

// Faults for one call are used up in the order they were inserted. With Send entries of times 2
// and then 1, the first two sends take the first entry, the third takes the second and the fourth
// gets null.
Fault* ArmedFaults::take(Call call) {
    const auto range = faults_.equal_range(call);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.times > 0) {
            // A spent entry stays in the map, so the returned pointer is still good when the count
            // reaches 0.
            --it->second.times;
            return &it->second;
        }
    }
    return nullptr;
}

}  // namespace orvix::testing::faults

using orvix::testing::faults::Call;
using orvix::testing::faults::Fault;
using Kind = Fault::Kind;

extern "C" {

int __wrap_socket(int domain, int type, int protocol) {
    const Fault* fault = orvix::testing::faults::take(Call::Socket);
    if (fault != nullptr) return orvix::testing::faults::fail_with(fault->error);
    const int fd = __real_socket(domain, type, protocol);
    if (fd >= 0 && orvix::testing::faults::armed != nullptr) {
        orvix::testing::faults::armed->mutable_record().opened.insert(fd);
    }
    return fd;
}

int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
    const Fault* fault = orvix::testing::faults::take(Call::Connect);
    if (fault == nullptr) return __real_connect(fd, address, length);
    if (fault->kind == Kind::Interrupt) {
        // The connection goes on; only the call was interrupted.
        __real_connect(fd, address, length);
        // errno is set last, so that it replaces whatever the real connect left there.
        return orvix::testing::faults::fail_with(EINTR);
    }
    return orvix::testing::faults::fail_with(fault->error);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
    const Fault* fault = orvix::testing::faults::take(Call::Poll);
    if (fault == nullptr) return __real_poll(fds, count, timeout);
    return orvix::testing::faults::fail_with(fault->kind == Kind::Interrupt ? EINTR : fault->error);
}

int __wrap_getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    const Fault* fault = orvix::testing::faults::take(Call::Getsockopt);
    // Runs even when a fault is due, so a query for SO_ERROR consumes the real pending error
    // before the result is replaced.
    const int result = __real_getsockopt(fd, level, name, value, length);
    if (fault == nullptr) return result;
    if (fault->kind == Kind::PendingError && level == SOL_SOCKET && name == SO_ERROR) {
        *static_cast<int*>(value) = fault->error;
        return result;
    }
    return orvix::testing::faults::fail_with(fault->error);
}

ssize_t __wrap_send(int fd, const void* data, size_t length, int flags) {
    const Fault* fault = orvix::testing::faults::take(Call::Send);
    if (fault == nullptr) return __real_send(fd, data, length, flags);
    switch (fault->kind) {
    case Kind::Interrupt:
        return orvix::testing::faults::fail_with(EINTR);
    case Kind::Short:
        // The smaller length wins: with length 10 and short_length 1, at most one byte goes out
        // and the caller has to send the rest.
        return __real_send(fd, data, length < fault->short_length ? length : fault->short_length,
                           flags);
    case Kind::AfterPeerReset:
        orvix::testing::faults::wait_for_peer_reset(fd);
        return __real_send(fd, data, length, flags);
    default:
        return orvix::testing::faults::fail_with(fault->error);
    }
}

ssize_t __wrap_recv(int fd, void* buffer, size_t length, int flags) {
    const Fault* fault = orvix::testing::faults::take(Call::Recv);
    if (fault == nullptr) return __real_recv(fd, buffer, length, flags);
    return orvix::testing::faults::fail_with(fault->kind == Kind::Interrupt ? EINTR : fault->error);
}

int __wrap_close(int fd) {
    // Noted before the real call, so the descriptor counts as closed whatever that call returns.
    if (orvix::testing::faults::armed != nullptr) {
        orvix::testing::faults::armed->mutable_record().closed.insert(fd);
    }
    return __real_close(fd);
}

}  // extern "C"
