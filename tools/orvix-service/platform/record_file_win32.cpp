#include "orvix-service/platform/record_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <stdexcept>
#include <sys/stat.h>
#include <windows.h>

namespace orvix::tools {

RecordFile::RecordFile(const std::string& path)
    : descriptor_(::_wopen(std::filesystem::u8path(path).c_str(),
                          _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE)) {
    if (descriptor_ < 0) {
        throw std::runtime_error("cannot write the record " + path + ": " + std::strerror(errno));
    }
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_));
    may_wait_ = ::GetFileType(handle) != FILE_TYPE_DISK;
}

RecordFile::~RecordFile() { ::_close(descriptor_); }

bool RecordFile::append(std::string_view line, std::string& error) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const unsigned piece = left > 1u << 30 ? 1u << 30 : static_cast<unsigned>(left);
        const int written = ::_write(descriptor_, data, piece);
        if (written <= 0) {
            error = written < 0 ? std::strerror(errno) : "nothing written";
            // What went out of this line is taken back from the file's end.
            const auto out = static_cast<__int64>(line.size() - left);
            const __int64 length = ::_filelengthi64(descriptor_);
            if (out > 0 && length >= out) static_cast<void>(::_chsize_s(descriptor_, length - out));
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace orvix::tools
