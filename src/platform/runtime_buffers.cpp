#include "platform/runtime_buffers.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdio.h>
#include <typeinfo>

#include "platform/platform.h"

#if __has_include(<ext/stdio_sync_filebuf.h>) && __has_include(<ext/stdio_filebuf.h>)
#include <ext/stdio_filebuf.h>
#include <ext/stdio_sync_filebuf.h>
#define ORVIX_KNOWS_THE_STDIO_BUFFERS 1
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

RuntimeBuffer runtime_buffer_of(const std::streambuf* buffer) noexcept {
    if (buffer == nullptr) return RuntimeBuffer::none;
    const std::type_info& type = typeid(*buffer);
#if defined(ORVIX_KNOWS_THE_STDIO_BUFFERS)
    // The accessors are not const; neither changes the buffer.
    auto* const changeable = const_cast<std::streambuf*>(buffer);
    using SyncedBuffer = __gnu_cxx::stdio_sync_filebuf<char>;
    if (type == typeid(SyncedBuffer)) {
        return static_cast<SyncedBuffer*>(changeable)->file() == stdout
                   ? RuntimeBuffer::stdio_pass_through_to_stdout
                   : RuntimeBuffer::stdio_pass_through_elsewhere;
    }
    using UnsyncedBuffer = __gnu_cxx::stdio_filebuf<char>;
    if (type == typeid(UnsyncedBuffer)) {
        return static_cast<UnsyncedBuffer*>(changeable)->fd() == ::fileno(stdout)
                   ? RuntimeBuffer::unsynced_over_stdout
                   : RuntimeBuffer::file;
    }
#endif
    if (type == typeid(std::filebuf)) return RuntimeBuffer::file;
    return is_string_buffer(type) ? RuntimeBuffer::string : RuntimeBuffer::none;
}

LineRoute line_route_of(const std::streambuf* buffer) noexcept {
    switch (runtime_buffer_of(buffer)) {
    case RuntimeBuffer::stdio_pass_through_to_stdout:
        return LineRoute::standard_output;
    case RuntimeBuffer::unsynced_over_stdout:
        return LineRoute::unsynced_standard_output;
    case RuntimeBuffer::string:
        return LineRoute::string_buffer;
    case RuntimeBuffer::file:
        return LineRoute::file_buffer;
    case RuntimeBuffer::stdio_pass_through_elsewhere:
    case RuntimeBuffer::none:
        break;
    }
    return LineRoute::host_buffer;
}

}  // namespace orvix::platform
