#include "orvix-service/platform/record_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orvix::tools {

// Opened for appending, so that each line lands at the file's end as it is
// then: a record emptied meanwhile, or shared with another writer, gets
// whole lines, never a gap of NUL bytes. Opened without waiting, so that a
// FIFO nobody reads is refused rather than waited on for good; a file then
// writes as usual.
RecordFile::RecordFile(const std::string& path)
    : descriptor_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NONBLOCK,
                         0644)) {
    if (descriptor_ < 0 && errno == ENXIO) {
        throw std::runtime_error("cannot write the record " + path +
                                 ": it is a FIFO that nothing reads");
    }
    if (descriptor_ < 0) {
        throw std::runtime_error("cannot write the record " + path + ": " + std::strerror(errno));
    }
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
    struct stat file {};
    may_wait_ = ::fstat(descriptor_, &file) != 0 || !S_ISREG(file.st_mode);
}

RecordFile::~RecordFile() { ::close(descriptor_); }

bool RecordFile::append(std::string_view line, std::string& error) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? std::strerror(errno) : "nothing written";
            // What went out of this line is taken back from the file's end;
            // a file that cannot be cut (a device) keeps it.
            const std::size_t out = line.size() - left;
            struct stat file {};
            if (out > 0 && ::fstat(descriptor_, &file) == 0 &&
                file.st_size >= static_cast<off_t>(out)) {
                static_cast<void>(::ftruncate(descriptor_, file.st_size - static_cast<off_t>(out)));
            }
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace orvix::tools
