// Runs one of the tests' host programs as a process of its own, so that its
// stdout, signals and timers are its own.
#pragma once

#include <string>
#include <vector>

namespace orvix::testing {

struct HostRun {
    int exit_status = -1;  // the exit code, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `host` with `arguments`, its stdout a pipe of the smallest size read
// slowly by this process, so that the host's writes fill it again and again.
HostRun run_host(const std::string& host, const std::vector<std::string>& arguments);

}  // namespace orvix::testing
