// How orvix-service shows a request or a reply in its log: its byte count
// and its bytes escaped, a long text as a head and a tail only, so that a
// line stays the size of a line whatever the traffic.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvix::tools {

// Texts up to this many bytes are shown whole; longer ones by their first
// and last bytes.
inline constexpr std::size_t shown_head_bytes = 64;
inline constexpr std::size_t shown_tail_bytes = 16;

// "1 byte", "7 bytes".
std::string bytes_of(std::size_t count);

// `7 bytes "0|hello"`, or for a longer text `16383 bytes "0|aa..." ... "...aa"`
// with its head and tail escaped; `whole` shows every text whole.
std::string described_in_log(std::string_view bytes, bool whole);

}  // namespace orvix::tools
