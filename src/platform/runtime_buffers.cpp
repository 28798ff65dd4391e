#include "platform/runtime_buffers.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <typeinfo>

#if __has_include(<ext/stdio_sync_filebuf.h>)
#include <ext/stdio_sync_filebuf.h>
#define ORVIX_KNOWS_THE_STDIO_BUFFER 1
#endif

namespace orvix::platform {
namespace {

// std::stringbuf of the C++11 string, by its mangled name: the type_info
// object itself carries a newer libstdc++ symbol version than the library
// may need, and the name is the ABI's own spelling of the type.
bool is_string_buffer(const std::type_info& type) noexcept {
    return std::strcmp(type.name(), "NSt7__cxx1115basic_stringbufIcSt11char_traitsIcESaIcEEE") == 0 ||
           std::strcmp(type.name(), "St15basic_stringbufIcSt11char_traitsIcESaIcEE") == 0;
}

}  // namespace

bool is_stdio_pass_through(const std::streambuf* buffer) noexcept {
#if defined(ORVIX_KNOWS_THE_STDIO_BUFFER)
    using StdioBuffer = __gnu_cxx::stdio_sync_filebuf<char>;
    return buffer != nullptr && typeid(*buffer) == typeid(StdioBuffer) &&
           const_cast<StdioBuffer*>(static_cast<const StdioBuffer*>(buffer))->file() == stdout;
#else
    static_cast<void>(buffer);
    return false;
#endif
}

bool is_runtime_buffer(const std::streambuf* buffer) noexcept {
    if (buffer == nullptr) return false;
    const std::type_info& type = typeid(*buffer);
#if defined(ORVIX_KNOWS_THE_STDIO_BUFFER)
    if (type == typeid(__gnu_cxx::stdio_sync_filebuf<char>)) return true;
#endif
    return type == typeid(std::filebuf) || is_string_buffer(type);
}

}  // namespace orvix::platform
