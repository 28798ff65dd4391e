// Glob patterns for a script's rules: `*` any run of bytes, `?` any one
// byte, every other byte itself. Matching never backtracks past the last
// `*` it met, so it takes at most (text length x pattern length) steps,
// whatever the pattern: no pattern can hang the service on a 64 KiB
// payload, as an unbounded backtracking engine can.
#pragma once

#include <string_view>

namespace orvix::tools {

bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace orvix::tools
