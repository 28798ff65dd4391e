// The least any client of the service must do per call: connect, send,
// receive once, close. With `write_lines`, also one write(2) of a
// line-sized buffer per stage the library logs: the least that flushed lines
// can cost.
#pragma once

#include <cstdint>
#include <string>

namespace orvix::bench {

// A typical log line's length ("[D] [22.12.2026 / 15:09:27] Sending request\n").
inline constexpr std::size_t line_length = 56;

// One exchange on raw sockets; returns the bytes received or -1.
int raw_exchange(std::uint16_t port, const std::string& text, char* reply, int limit,
                 bool write_lines);

}  // namespace orvix::bench
