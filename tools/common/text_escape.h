// Shows arbitrary bytes as one printable line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvix::tools {

// Printable ASCII stays as it is; backslash becomes \\, the usual control
// characters \n \r \t \0, and every other byte \xHH.
std::string escape_bytes(std::string_view bytes);

// The bytes that escape_bytes() shows as `shown`: \\, \n, \r, \t, \0 and
// \xHH stand for their bytes, every other character for itself. Empty, with
// `error` saying why, for a backslash followed by anything else.
std::optional<std::string> unescape_bytes(std::string_view shown, std::string& error);

}  // namespace orvix::tools
