#include "support/stdout_capture.h"

#include <iostream>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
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
namespace {

// msvcrt's tmpfile() makes its files in the drive's root under names that
// parallel test processes collide on, so on Windows the file is named by
// the system, uniquely, in the temporary folder, and deleted on close.
std::FILE* temporary_file() {
#if defined(_WIN32)
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > sizeof folder) return nullptr;
    if (::GetTempFileNameA(folder, "orv", 0, name) == 0) return nullptr;
    return std::fopen(name, "w+bD");
#else
    return std::tmpfile();
#endif
}

}  // namespace

StdoutCapture::StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    file_ = temporary_file();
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
