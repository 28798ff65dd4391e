// Captures what the process writes to its standard output descriptor, by
// whichever runtime, while it lives: the library's lines reach it even where
// the library has a std::cout of its own (the Windows DLL).
#pragma once

#include <cstdio>
#include <string>

namespace orvix::testing {

class StdoutCapture {
public:
    // Flushes std::cout and stdout, then points descriptor 1 at a temporary
    // file.
    StdoutCapture();
    // Restores descriptor 1 if finish() has not.
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores descriptor 1 and returns everything written meanwhile.
    std::string finish();

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace orvix::testing
