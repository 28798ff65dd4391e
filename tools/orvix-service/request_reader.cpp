#include "orvix-service/request_reader.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace orvix::tools {
namespace {

// One recv, retried when a signal interrupted it.
ssize_t receive(int connection, char* buffer, std::size_t size, int flags) {
    ssize_t received;
    do {
        received = ::recv(connection, buffer, size, flags);
    } while (received < 0 && errno == EINTR);
    return received;
}

}  // namespace

ReadRequest read_request(int connection, std::size_t limit) {
    ReadRequest request;
    // One byte more than the limit tells an over-long request from one that
    // fills the limit exactly.
    request.bytes.resize(limit + 1);
    const ssize_t first = receive(connection, request.bytes.data(), limit + 1, 0);
    if (first < 0) {
        request.bytes.clear();
        request.failed = true;
        return request;
    }
    auto filled = static_cast<std::size_t>(first);
    while (first > 0 && filled <= limit) {
        const ssize_t more =
            receive(connection, request.bytes.data() + filled, limit + 1 - filled, MSG_DONTWAIT);
        if (more <= 0) break;  // nothing more waiting, closed, or failed
        filled += static_cast<std::size_t>(more);
    }
    request.over_limit = filled > limit;
    request.bytes.resize(request.over_limit ? limit : filled);
    return request;
}

}  // namespace orvix::tools
