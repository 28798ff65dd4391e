/*
 * Builds the log's description of a text from its byte count and its escaped bytes, cutting by raw
 * bytes before escaping, so that no escape sequence is split.
 */
#include "orvix-service/log_text.h"

#include "common/text_escape.h"

namespace orvix::tools {
namespace {

std::string quoted(std::string_view bytes) { return "\"" + escape_bytes(bytes) + "\""; }

}  // namespace

std::string bytes_of(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string described_in_log(std::string_view bytes, bool whole) {
    // At 80 bytes head and tail would just meet, so nothing is cut; at 81 the cut hides one byte.
    if (whole || bytes.size() <= shown_head_bytes + shown_tail_bytes) {
        return bytes_of(bytes.size()) + " " + quoted(bytes);
    }
    return bytes_of(bytes.size()) + " " + quoted(bytes.substr(0, shown_head_bytes)) + " ... " +
           quoted(bytes.substr(bytes.size() - shown_tail_bytes));
}

}  // namespace orvix::tools
