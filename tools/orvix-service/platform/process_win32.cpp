#include "orvix-service/platform/process.h"

#include <io.h>
#include <windows.h>

#include <csignal>

#include <climits>
#include <limits>

namespace orvix::tools {

void write_to_standard_error(const char* data, std::size_t length) {
    while (length > 0) {
        const unsigned chunk = length > INT_MAX ? INT_MAX : static_cast<unsigned>(length);
        const int written = ::_write(2, data, chunk);
        if (written <= 0) return;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

std::size_t connections_the_descriptor_limit_allows() {
    // Windows sets no per-process limit on sockets.
    return std::numeric_limits<std::size_t>::max();
}

void survive_broken_pipes() {}

namespace {

// Ctrl+C and Ctrl+Break reach the C runtime's SIGINT and SIGBREAK; a closed
// console or an ending session do not, so they raise SIGTERM. Windows ends
// the process once this returns, so it waits for the stop a while.
BOOL WINAPI on_console_close(DWORD event) {
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;
    }
    std::raise(SIGTERM);
    ::Sleep(5000);
    return TRUE;
}

}  // namespace

void stop_on_console_close() { ::SetConsoleCtrlHandler(on_console_close, TRUE); }

}  // namespace orvix::tools
