// Reading the library's log back from captured standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvix::testing {

struct LogLine {
    char level = '?';
    std::string stamp;    // "dd.mm.yyyy / hh:mm:ss"
    std::string message;
};

// The captured text split at each newline; a last line without one is kept.
std::vector<std::string> split_lines(const std::string& captured);

// A well-formed log line, or nothing.
std::optional<LogLine> parse_line(const std::string& line);

// Each line as "L message" ("D Cleaning up"), or "malformed: <line>".
std::vector<std::string> summarize(const std::string& captured);

}  // namespace orvix::testing
