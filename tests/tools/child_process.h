// Runs the project's programs from tests: their output, their exit status,
// and a running orvix-service to talk to.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvix::testing {

struct Finished {
    int exit_status = -1;  // the exit code, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `argv` to its end with `environment` added to this process's.
Finished run_program(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment = {});

// orvix-service started with `options`, on a free port unless they name one.
class RunningService {
public:
    explicit RunningService(const std::vector<std::string>& options = {});
    ~RunningService();
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    int port() const { return port_; }

    // Sends `signal` and returns the exit status (as Finished's).
    int stop(int signal);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

}  // namespace orvix::testing
