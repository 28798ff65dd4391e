// The record's file, on POSIX and on Windows: lines appended whole or not
// at all, so that a reader never meets half a line.
#pragma once

#include <string>
#include <string_view>

namespace orvix::tools {

class RecordFile {
public:
    // Creates `path`, or empties it, for appending. Throws
    // std::runtime_error when it can't, or when it is a FIFO nothing reads.
    explicit RecordFile(const std::string& path);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Appends `line` at the file's end and hands it to the system before it
    // returns. A write that fails part-way (a full disk) is cut back to the
    // line before; false then, with the system's words in `error`.
    bool append(std::string_view line, std::string& error);

    // Whether a write may wait on someone else (a pipe, a FIFO, a terminal,
    // a device), not a regular file's.
    bool may_wait() const { return may_wait_; }

private:
    int descriptor_ = -1;
    bool may_wait_ = false;
};

}  // namespace orvix::tools
