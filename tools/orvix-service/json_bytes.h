// Bytes in JSON, both ways: a text that is valid UTF-8 as a JSON string,
// any other as base64, so that every record line is valid JSON and the
// bytes come back exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvix::tools {

bool is_utf8(std::string_view bytes);

std::string base64_encoded(std::string_view bytes);
// Empty for text that is not base64 (RFC 4648, padded).
std::optional<std::string> base64_decoded(std::string_view text);

// {"text": "..."} for UTF-8, else {"base64": "..."}.
nlohmann::json bytes_to_json(std::string_view bytes);

}  // namespace orvix::tools
