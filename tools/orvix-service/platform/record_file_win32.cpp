/*
 * Appends lines through the C runtime's descriptor calls, keeping in `size_` the length to return
 * to when a write fails. Binary mode keeps newlines from growing into two bytes, which would make
 * `size_` differ from the file's real length.
 */
#include "orvix-service/platform/record_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <stdexcept>
#include <sys/stat.h>

namespace orvix::tools {

RecordFile::RecordFile(const std::string& path)
    : descriptor_(::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE)) {
    if (descriptor_ < 0) {
        throw std::runtime_error("cannot write the record " + path + ": " + std::strerror(errno));
    }
}

RecordFile::~RecordFile() { ::_close(descriptor_); }

bool RecordFile::append(std::string_view line, std::string& error) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // `_write` returns its count as an int, so a longer line goes out in pieces of at most 1
        // GiB.
        const unsigned piece = left > 1u << 30 ? 1u << 30 : static_cast<unsigned>(left);
        const int written = ::_write(descriptor_, data, piece);
        if (written <= 0) {
            error = written < 0 ? std::strerror(errno) : "nothing written";
            // With `size_` at 100 and 25 bytes of a line written, this cuts the file to 100 and
            // moves the position back there.
            if (::_chsize_s(descriptor_, size_) == 0) ::_lseeki64(descriptor_, size_, SEEK_SET);
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    size_ += static_cast<std::int64_t>(line.size());
    return true;
}

}  // namespace orvix::tools
