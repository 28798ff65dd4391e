// How orvix-service reads one request: the library sends its text and waits
// for the answer without closing its side, so the service cannot wait for
// the end of the stream. It takes what the first read brings and whatever has
// already arrived behind it, without waiting for more.
#pragma once

#include <cstddef>
#include <string>

#include "orvix-service/platform/service_socket.h"

namespace orvix::tools {

inline constexpr std::size_t request_limit = 64 * 1024;

struct ReadRequest {
    std::string bytes;
    bool over_limit = false;  // more than `limit` bytes came: cut off
    bool failed = false;      // the connection failed before anything came
};

ReadRequest read_request(SocketHandle connection, std::size_t limit = request_limit);

}  // namespace orvix::tools
