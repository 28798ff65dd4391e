/*
 * Switches descriptor 1 between sinks while a duplicate keeps the original output reachable. Each
 * switch goes in a fixed order: flush what is buffered, put the new sink on descriptor 1, then
 * join the old pipe's reader. Joining earlier would wait forever, because descriptor 1 would still
 * hold the pipe's write end open.
 */
#include "standard_output.h"

#include "pinning.h"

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
    // Sends text still buffered to the current sink, before descriptor 1 is the original output
    // again.
    std::cout.flush();
    ::dup2(original_, 1);
    stop_draining();
    ::close(original_);
    ::close(dev_null_);
    ::unlink(file_path_.c_str());
}

void StandardOutput::point_at(Sink sink) {
    std::cout.flush();
    std::fflush(stdout);
    if (sink == Sink::DevNull) {
        ::dup2(dev_null_, 1);
        stop_draining();
        return;
    }
    // After the dup2 and close, descriptor 1 is this process's only write end, so replacing it
    // later is what ends the reader's loop.
    if (sink == Sink::Pipe) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        ::dup2(ends[1], 1);
        ::close(ends[1]);
        // Also needed before the assignment below: assigning to a std::thread that is still
        // joinable terminates the program.
        stop_draining();
        drain_ = std::thread([reader = ends[0]] {
            pin_current_thread(echo_cpu());
            char chunk[65536];
            while (::read(reader, chunk, sizeof chunk) > 0) {
            }
            ::close(reader);
        });
        return;
    }
    // O_TRUNC empties what an earlier File sink left under the same path.
    const int file = ::open(file_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) throw std::runtime_error("cannot open " + file_path_);
    ::dup2(file, 1);
    ::close(file);
    stop_draining();
}

void StandardOutput::stop_draining() {
    // Descriptor 1 has left the pipe, so its reader sees the end.
    if (drain_.joinable()) drain_.join();
}

std::string StandardOutput::original_path() const {
    return "/proc/self/fd/" + std::to_string(original_);
}

namespace {

// Each sink's name in the figures and its words in the report.
struct SinkWords {
    const char* name;
    const char* description;
};

SinkWords words_of(Sink sink) {
    switch (sink) {
    case Sink::DevNull: return {"dev_null", "at /dev/null"};
    case Sink::File: return {"file", "to a file"};
    case Sink::Pipe: return {"pipe", "to a pipe drained by a reader"};
    }
    // Reached only by a value outside the three enumerators.
    return {"?", "?"};
}

}  // namespace

const char* sink_name(Sink sink) { return words_of(sink).name; }

const char* sink_description(Sink sink) { return words_of(sink).description; }

bool StandardOutput::original_is_terminal() const { return ::isatty(original_) == 1; }

}  // namespace orvix::bench
