// Stop requests on Windows: the console's control handler, which Windows
// runs on a thread of its own, stops the server.
#include "orvix-service/platform/stop_requests.h"

#include <windows.h>

#include <atomic>

namespace orvix::tools {
namespace {

std::atomic<Server*> serving{nullptr};

BOOL WINAPI on_console_control(DWORD event) {
    Server* const server = serving.load();
    if (server == nullptr) return FALSE;  // not serving: the default action
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            server->stop();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

StopRequests::StopRequests() = default;

void StopRequests::serve(Server& server) {
    serving = &server;
    ::SetConsoleCtrlHandler(on_console_control, TRUE);
    server.run();
    ::SetConsoleCtrlHandler(on_console_control, FALSE);
    serving = nullptr;
}

}  // namespace orvix::tools
