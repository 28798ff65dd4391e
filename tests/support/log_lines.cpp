#include "support/log_lines.h"

#include <cctype>

namespace orvix::testing {

std::vector<std::string> split_lines(const std::string& captured) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < captured.size()) {
        const std::size_t end = captured.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(captured.substr(start));
            break;
        }
        lines.push_back(captured.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<LogLine> parse_line(const std::string& line) {
    // "[L] [dd.mm.yyyy / hh:mm:ss] message": '9' marks a digit in the pattern.
    static const std::string pattern = "[L] [99.99.9999 / 99:99:99] ";
    if (line.size() < pattern.size() || line.find('\n') != std::string::npos) return std::nullopt;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = line[i];
        const bool fits = pattern[i] == '9'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                          : pattern[i] == 'L' ? std::string("DIWE").find(c) != std::string::npos
                                              : c == pattern[i];
        if (!fits) return std::nullopt;
    }
    return LogLine{line[1], line.substr(5, 21), line.substr(pattern.size())};
}

std::vector<std::string> summarize(const std::string& captured) {
    std::vector<std::string> summary;
    for (const std::string& line : split_lines(captured)) {
        const auto parsed = parse_line(line);
        summary.push_back(parsed ? std::string(1, parsed->level) + " " + parsed->message
                                 : "malformed: " + line);
    }
    return summary;
}

}  // namespace orvix::testing
