// Where the benchmark points the process's standard output, so the numbers
// never depend on a terminal. The report goes to the original output.
#pragma once

#include <string>
#include <thread>

namespace orvix::bench {

// A pipe is drained by a thread of the benchmark's own, pinned beside the
// echo service, as a host's reader would drain it.
enum class Sink { DevNull, File, Pipe };

class StandardOutput {
public:
    // Saves the original standard output and points it at /dev/null.
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Points standard output at `sink` (a fresh file for Sink::File, a fresh
    // drained pipe for Sink::Pipe).
    void point_at(Sink sink);

    // A path that writes to the original standard output.
    std::string original_path() const;

    // True when the original standard output is a terminal.
    bool original_is_terminal() const;

private:
    // Ends the pipe's drain, once standard output no longer points at it.
    void stop_draining();

    int original_ = -1;
    std::thread drain_;
    int dev_null_ = -1;
    std::string file_path_;
};

const char* sink_name(Sink sink);
const char* sink_description(Sink sink);

}  // namespace orvix::bench
