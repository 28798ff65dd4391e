// Strict parsing of command-line numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvix::tools {

// The whole text as a decimal integer within [low, high], or nothing.
std::optional<std::int64_t> parse_integer(std::string_view text, std::int64_t low,
                                          std::int64_t high);

}  // namespace orvix::tools
