/*
 * Breaks captured log text into lines and checks them against the log's line format, so tests can
 * compare levels and messages without the time. Most checks go line by line, but the response
 * check works on the raw text because a reply may itself contain newlines.
 */
#include "support/log_lines.h"

#include <cctype>

namespace orvix::testing {

// "a\n\nb" gives "a", "" and "b"; a final newline adds no empty line, and empty text gives none.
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
    // Only the shape is checked: a date such as 99.99.9999 passes.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = line[i];
        const bool fits = pattern[i] == '9'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                          : pattern[i] == 'L' ? std::string("DIWE").find(c) != std::string::npos
                                              : c == pattern[i];
        if (!fits) return std::nullopt;
    }
    // The time starts after "[L] [" and is 10 + 3 + 8 = 21 characters long.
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

std::string response_line_mismatch(const std::string& log, const std::string& delivered) {
    const std::string stage = "] Cleaning up\n";
    const std::size_t stage_at = log.find(stage);  // the reply may repeat it
    if (stage_at == std::string::npos) return "no \"Cleaning up\" line";
    const std::string last = log.substr(stage_at + stage.size());
    // Only the head is parsed, because parse_line rejects text with a newline.
    const auto head = parse_line(last.substr(0, line_head_length));
    if (!head.has_value() || head->level != 'D') return "the last line has no Debug head";
    // The text stops at the first zero byte, and the limit includes the "Response: " prefix.
    const std::string shown =
        ("Response: " + delivered.substr(0, delivered.find('\0'))).substr(0, log_message_limit);
    // Compares through to the end of the log, so extra output after the response is a mismatch
    // too.
    if (last.substr(line_head_length) != shown + "\n")
        return "the last line is not \"" + shown.substr(0, 80) + "...\"";
    return {};
}

}  // namespace orvix::testing
