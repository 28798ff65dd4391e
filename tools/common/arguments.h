// What both tools do with their command lines: strict numbers, the version
// they tell, and the answer to a bad command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::tools {

// The whole text as a decimal integer within [low, high], or nothing.
std::optional<std::int64_t> parse_integer(std::string_view text, std::int64_t low,
                                          std::int64_t high);

// "PROGRAM 1.5.0": the version of orvixlib.h the tool was built with; a
// development build adds its commit ("PROGRAM 1.5.0+g0123456789ab").
std::string version_line(const char* program);

// What a tool prints on standard error for a bad command line: the problem,
// its one usage line and where the rest is.
std::string bad_command_line(const char* program, const std::string& problem,
                             const char* synopsis);

}  // namespace orvix::tools
