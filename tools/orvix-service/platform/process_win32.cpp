#include "orvix-service/platform/process.h"

#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <csignal>
#include <utility>

#include <climits>
#include <string>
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

std::vector<std::string> arguments_in_utf8(int argc, char** argv) {
    int count = 0;
    LPWSTR* const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const int length = ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, &word[0], length, nullptr, nullptr);
        word.resize(word.size() - 1);  // the terminating zero
        arguments.push_back(std::move(word));
    }
    ::LocalFree(words);
    return arguments;
}

std::size_t connections_the_descriptor_limit_allows() {
    // Windows sets no per-process limit on sockets.
    return std::numeric_limits<std::size_t>::max();
}

void survive_broken_pipes() {}

std::vector<int> stop_signals() { return {SIGTERM}; }

void accept_stop_signals() {}

// The process heap gives large freed blocks back by itself.
void give_memory_back() {}

namespace {

std::function<void()>* console_stop = nullptr;  // set once, never freed

// The console's events come on a thread of the system's. Windows ends the
// process once a close event's handler returns, so that one waits a while
// for the stop.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            (*console_stop)();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            (*console_stop)();
            ::Sleep(5000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void stop_on_console_events(std::function<void()> request_stop) {
    console_stop = new std::function<void()>(std::move(request_stop));
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace orvix::tools
