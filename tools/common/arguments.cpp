#include "common/arguments.h"

#include <charconv>

#include "build_revision.h"
#include "orvixlib.h"

namespace orvix::tools {

// from_chars skips no spaces and takes no plus sign, and it reports overflow as a failure.
// Comparing `stopped` with `end` refuses trailing text: "80x" parses as 80 but stops at the x, so
// nothing is returned.
std::optional<std::int64_t> parse_integer(std::string_view text, std::int64_t low,
                                          std::int64_t high) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stopped, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || stopped != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::string version_line(const char* program) {
    return std::string(program) + " " + std::to_string(ORVIX_VERSION_MAJOR) + "." +
           std::to_string(ORVIX_VERSION_MINOR) + "." + std::to_string(ORVIX_VERSION_PATCH) +
           ORVIX_BUILD_REVISION;
}

// `synopsis` must end with its own newline, as the hint follows it directly.
std::string bad_command_line(const char* program, const std::string& problem,
                             const char* synopsis) {
    return std::string(program) + ": " + problem + "\n" + synopsis + "try '" + program +
           " --help' for more\n";
}

}  // namespace orvix::tools
