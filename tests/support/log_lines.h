// Reading the library's log back from captured standard output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "line_format.h"

namespace orvix::testing {

// The lines of a successful call: its Info or "Performing external request"
// line, the five stages and the response.
inline constexpr std::size_t lines_of_a_successful_call = 7;

// The head of a line on a default stream, "[D] [01.01.2000 / 00:00:00] ".
inline constexpr std::size_t line_head_length = sizeof "[D] [01.01.2000 / 00:00:00] " - 1;

// An empty text when `log` ends with the line a successful call ends with for
// the reply `delivered`: "Response: " and the reply up to its first zero byte,
// cut to the log's message bound. Otherwise what is wrong. The reply's own
// bytes may hold line ends, so the line is found behind the stage before it.
std::string response_line_mismatch(const std::string& log, const std::string& delivered);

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
