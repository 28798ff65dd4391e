// The floors the library is measured against, each with the library's own
// signature (that of `request`), built as a shared library of their own and
// loaded by dlopen as the library is, so that both pay the same for the call.
//
//   floor_sockets  the library's sockets and nothing else: socket, connect,
//                  one send, one receive, close
//   floor_writes   the same plus one write(2) per line the library logs,
//                  each of that line's length
//   floor_stream   the same sockets plus the least any conforming log costs:
//                  seven lines of the library's texts through std::cout,
//                  each with a real "[D] [dd.mm.yyyy / hh:mm:ss] " head
//                  (local time converted once a second), written whole and
//                  flushed before the stage it announces
#pragma once

#include <cstdint>

extern "C" {

using orvix_call = std::int32_t (*)(const char* data, std::int32_t reserved, char* response,
                                    std::int32_t* response_size);

// Sets the port every floor connects to.
void floor_set_port(std::int32_t port);

std::int32_t floor_sockets(const char* data, std::int32_t reserved, char* response,
                           std::int32_t* response_size);
std::int32_t floor_writes(const char* data, std::int32_t reserved, char* response,
                          std::int32_t* response_size);
std::int32_t floor_stream(const char* data, std::int32_t reserved, char* response,
                          std::int32_t* response_size);
}
