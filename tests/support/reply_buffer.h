// A host's reply buffer with its size, filled with a marker byte so that a
// test sees every byte the library wrote or did not write.
#pragma once

#include <cstdint>
#include <string>

namespace orvix::testing {

inline constexpr char untouched_byte = '\x7f';

struct ReplyBuffer {
    explicit ReplyBuffer(std::int32_t entry_size = 256)
        : bytes(static_cast<std::size_t>(entry_size) + 1, untouched_byte), size(entry_size) {}

    char* data() { return bytes.data(); }
    // The reply as the size says it is.
    std::string reply() const { return std::string(bytes.data(), static_cast<std::size_t>(size)); }
    bool untouched() const {
        return bytes.find_first_not_of(untouched_byte) == std::string::npos;
    }

    std::string bytes;
    std::int32_t size;
};

}  // namespace orvix::testing
