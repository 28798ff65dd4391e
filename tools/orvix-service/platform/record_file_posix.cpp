/*
 * Appends lines straight to a descriptor, with no buffer in between. `size_` marks the end of the
 * last whole line and is what a failed append cuts back to.
 */
#include "orvix-service/platform/record_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace orvix::tools {

RecordFile::RecordFile(const std::string& path)
    : descriptor_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (descriptor_ < 0) {
        throw std::runtime_error("cannot write the record " + path + ": " + std::strerror(errno));
    }
}

RecordFile::~RecordFile() { ::close(descriptor_); }

bool RecordFile::append(std::string_view line, std::string& error) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // The reason is taken first, since the calls below may overwrite `errno`. Cutting the
            // file does not move the write position, so the seek must follow, or the next line
            // would leave a gap of zero bytes.
            error = written < 0 ? std::strerror(errno) : "nothing written";
            // What went out of this line is taken back; a file that cannot
            // be cut (a device) keeps it.
            if (::ftruncate(descriptor_, size_) == 0) ::lseek(descriptor_, size_, SEEK_SET);
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    size_ += static_cast<std::int64_t>(line.size());
    return true;
}

}  // namespace orvix::tools
