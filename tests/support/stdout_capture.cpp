#include "support/stdout_capture.h"

#include <iostream>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#define orvix_dup _dup
#define orvix_dup2 _dup2
#define orvix_close _close
#define orvix_fileno _fileno
#else
#include <unistd.h>
#define orvix_dup dup
#define orvix_dup2 dup2
#define orvix_close close
#define orvix_fileno fileno
#endif

namespace orvix::testing {

StdoutCapture::StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    file_ = std::tmpfile();
    if (file_ == nullptr) throw std::runtime_error("stdout capture: no temporary file");
    saved_ = orvix_dup(orvix_fileno(stdout));
    orvix_dup2(orvix_fileno(file_), orvix_fileno(stdout));
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
    if (file_ == nullptr) return {};
    std::cout.flush();
    std::fflush(stdout);
    orvix_dup2(saved_, orvix_fileno(stdout));
    orvix_close(saved_);
    saved_ = -1;

    std::string text;
    std::rewind(file_);
    char chunk[4096];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, count);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

}  // namespace orvix::testing
