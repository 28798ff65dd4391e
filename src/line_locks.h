// The two locks a log line may take, one at a time and never one inside
// the other: the C library's lock on stdout and the library's file-line
// lock (see platform.h).
#pragma once

#include "platform/platform.h"

namespace orvix {

// stdout's lock for one step. It is recursive, so the stream's own stdio
// calls inside take it again at no risk.
class StandardOutputLocked {
public:
    StandardOutputLocked() noexcept { platform::lock_standard_output(); }
    ~StandardOutputLocked() { platform::unlock_standard_output(); }
    StandardOutputLocked(const StandardOutputLocked&) = delete;
    StandardOutputLocked& operator=(const StandardOutputLocked&) = delete;
};

// The lock of lines into a runtime file buffer.
class FileLinesLocked {
public:
    FileLinesLocked() noexcept { platform::lock_file_lines(); }
    ~FileLinesLocked() { platform::unlock_file_lines(); }
    FileLinesLocked(const FileLinesLocked&) = delete;
    FileLinesLocked& operator=(const FileLinesLocked&) = delete;
};

}  // namespace orvix
