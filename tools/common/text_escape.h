// Shows arbitrary bytes as one printable line.
#pragma once

#include <string>
#include <string_view>

namespace orvix::tools {

// Printable ASCII stays as it is; backslash becomes \\, the usual control
// characters \n \r \t \0, and every other byte \xHH.
std::string escape_bytes(std::string_view bytes);

}  // namespace orvix::tools
