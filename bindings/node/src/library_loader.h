// OrvixLib's four calls from a shared library loaded at run time by path:
// the one the package carries, or the one ORVIX_LIBRARY names.
#pragma once

#include <cstdint>
#include <string>

namespace orvix::node {

#if defined(_WIN32) && !defined(_WIN64)
#define ORVIX_NODE_CALL __cdecl
#else
#define ORVIX_NODE_CALL
#endif

struct Calls {
    std::int32_t(ORVIX_NODE_CALL* initialize)(std::int32_t, char*, std::int32_t*);
    std::int32_t(ORVIX_NODE_CALL* initialize_id)(std::int32_t, std::int32_t, char*, std::int32_t*);
    std::int32_t(ORVIX_NODE_CALL* request)(const char*, std::int32_t, char*, std::int32_t*);
    std::int32_t(ORVIX_NODE_CALL* request_id)(std::int32_t, const char*, std::int32_t, char*, std::int32_t*);
};

// The calls of the library at `path` (UTF-8), loaded for the rest of the
// process; null with `error` saying why when it cannot be.
Calls* load_library(const std::string& path, std::string& error);

}  // namespace orvix::node
