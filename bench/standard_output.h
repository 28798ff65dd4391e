// Where the benchmark points the process's standard output, so the numbers
// never depend on a terminal. The report goes to the original output.
#pragma once

#include <string>

namespace orvix::bench {

enum class Sink { DevNull, File };

class StandardOutput {
public:
    // Saves the original standard output and points it at /dev/null.
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Points standard output at `sink` (a fresh file for Sink::File).
    void point_at(Sink sink);

    // A path that writes to the original standard output.
    std::string original_path() const;

    // True when the original standard output is a terminal.
    bool original_is_terminal() const;

private:
    int original_ = -1;
    int dev_null_ = -1;
    std::string file_path_;
};

const char* sink_name(Sink sink);

}  // namespace orvix::bench
