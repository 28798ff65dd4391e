// How a user stops orvix-service: SIGINT or SIGTERM on POSIX; Ctrl+C,
// Ctrl+Break or closing its console on Windows.
#pragma once

#include "orvix-service/server.h"

namespace orvix::tools {

class StopRequests {
public:
    // On POSIX, blocks the stop signals in this thread and in the threads it
    // starts from now on, so that only serve()'s waiter takes them; make it
    // before the service announces its port.
    StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Runs the server until a stop request arrives or it stops on its own.
    void serve(Server& server);
};

}  // namespace orvix::tools
