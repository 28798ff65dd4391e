#include "orvix-service/request_reader.h"

namespace orvix::tools {

ReadRequest read_request(SocketHandle connection, std::size_t limit) {
    ReadRequest request;
    // One byte more than the limit tells an over-long request from one that
    // fills the limit exactly.
    request.bytes.resize(limit + 1);
    const long first = receive_some(connection, request.bytes.data(), limit + 1);
    if (first < 0) {
        request.bytes.clear();
        request.failed = true;
        return request;
    }
    auto filled = static_cast<std::size_t>(first);
    while (first > 0 && filled <= limit) {
        const long more = receive_waiting(connection, request.bytes.data() + filled, limit + 1 - filled);
        if (more == 0) break;  // nothing more waiting, closed, or failed
        filled += static_cast<std::size_t>(more);
    }
    request.over_limit = filled > limit;
    request.bytes.resize(request.over_limit ? limit : filled);
    return request;
}

}  // namespace orvix::tools
