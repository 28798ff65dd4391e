#include "standard_output.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace orvix::bench {

StandardOutput::StandardOutput()
    : original_(::dup(1)),
      dev_null_(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
      file_path_("/tmp/orvix-bench-stdout-" + std::to_string(::getpid()) + ".log") {
    if (original_ < 0 || dev_null_ < 0) throw std::runtime_error("cannot redirect standard output");
    point_at(Sink::DevNull);
}

StandardOutput::~StandardOutput() {
    std::cout.flush();
    ::dup2(original_, 1);
    ::close(original_);
    ::close(dev_null_);
    ::unlink(file_path_.c_str());
}

void StandardOutput::point_at(Sink sink) {
    std::cout.flush();
    std::fflush(stdout);
    if (sink == Sink::DevNull) {
        ::dup2(dev_null_, 1);
        return;
    }
    const int file = ::open(file_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) throw std::runtime_error("cannot open " + file_path_);
    ::dup2(file, 1);
    ::close(file);
}

std::string StandardOutput::original_path() const {
    return "/proc/self/fd/" + std::to_string(original_);
}

const char* sink_name(Sink sink) { return sink == Sink::DevNull ? "dev_null" : "file"; }

bool StandardOutput::original_is_terminal() const { return ::isatty(original_) == 1; }

}  // namespace orvix::bench
