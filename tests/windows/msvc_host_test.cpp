// The host an MSVC toolchain builds (msvc_host.c, linked by lld-link against
// OrvixLib.lib), run against the fixture: all four calls reach the service
// with the right texts and get their replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_service.h"  // Winsock's headers before windows.h

#include <windows.h>

namespace orvix::testing {
namespace {

// Runs `command` to its end; its exit code, or -1 when it did not start.
long run(std::string command) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return -1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

TEST(MsvcLinkedHost, MakesAllFourCallsThroughTheShortImportLibrary) {
    FakeService service(ScriptedReply::echo());
    const long code = run(std::string(ORVIX_MSVC_HOST) + " " + std::to_string(service.port()));
    EXPECT_EQ(0, code) << "the host saw a wrong result or reply, or did not start";
    const std::vector<std::string> expected{"0|!orvix_init", "7|!orvix_init", "0|plain",
                                            "9|with id"};
    EXPECT_EQ(expected, service.requests());
}

}  // namespace
}  // namespace orvix::testing
