// The library unloaded and loaded again, as a host that loads it on demand
// does: the unload really releases it, and the reloaded library starts as a
// fresh one, with no port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <locale>
#include <stdexcept>
#include <string>

#include "orvixlib.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orvix::testing {
namespace {

using InitializeCall = std::int32_t (*)(std::int32_t, char*, std::int32_t*);
using RequestCall = std::int32_t (*)(const char*, std::int32_t, char*, std::int32_t*);

// The library loaded by file name, as a host loads it.
class LoadedOrvixLib {
public:
    LoadedOrvixLib() {
#if defined(_WIN32)
        handle_ = ::LoadLibraryA(ORVIX_LIBRARY_FILE);
#else
        // RTLD_NOW resolves every symbol here, so a missing dependency fails the load and not some
        // later call. RTLD_LOCAL keeps the library's names out of the global scope, leaving dlsym
        // on this handle as the way to its calls.
        handle_ = ::dlopen(ORVIX_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
#endif
        if (handle_ == nullptr) throw std::runtime_error("cannot load " ORVIX_LIBRARY_FILE);
        initialize = reinterpret_cast<InitializeCall>(find("initialize"));
        request = reinterpret_cast<RequestCall>(find("request"));
    }
    ~LoadedOrvixLib() { unload(); }
    LoadedOrvixLib(const LoadedOrvixLib&) = delete;
    LoadedOrvixLib& operator=(const LoadedOrvixLib&) = delete;

    // Clearing the handle makes a second call do nothing, so a test may unload early and still let
    // the destructor run. The two call pointers keep their old addresses and must not be used
    // afterwards.
    void unload() {
        if (handle_ == nullptr) return;
#if defined(_WIN32)
        ::FreeLibrary(static_cast<HMODULE>(handle_));
#else
        ::dlclose(handle_);
#endif
        handle_ = nullptr;
    }

    // True while any handle of the process keeps the library mapped.
    static bool is_loaded() {
#if defined(_WIN32)
        return ::GetModuleHandleA(ORVIX_LIBRARY_FILE) != nullptr;
#else
        // RTLD_NOLOAD gives a handle only if the library is already mapped, but that handle counts
        // as a reference. Without the dlclose below, asking the question would itself keep the
        // library loaded.
        void* handle = ::dlopen(ORVIX_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) ::dlclose(handle);
        return handle != nullptr;
#endif
    }

    // Both point into the mapped library, so they are good only until unload().
    InitializeCall initialize = nullptr;
    RequestCall request = nullptr;

private:
    // Throws on a missing name, so a fully constructed object has both calls set. Needs handle_ to
    // be set first.
    void* find(const char* name) {
#if defined(_WIN32)
        auto* call = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        void* call = ::dlsym(handle_, name);
#endif
        if (call == nullptr) throw std::runtime_error(std::string("no call ") + name);
        return call;
    }

    void* handle_ = nullptr;
};

TEST(Reload, AnUnloadedLibraryComesBackWithNoPortAndWorks) {
    FakeService service(ScriptedReply::bytes("again"));
    ASSERT_FALSE(LoadedOrvixLib::is_loaded()) << "this program must not link the library";
    StdoutCapture capture;
    {
        // The inner scope closes this handle before the next check. Both calls must succeed, so
        // that there is a port for the reload to forget.
        LoadedOrvixLib first;
        ReplyBuffer buffer;
        EXPECT_EQ(ORVIX_OK, first.initialize(service.port(), buffer.data(), &buffer.size));
        EXPECT_EQ(ORVIX_OK, first.request("logged once", 0, buffer.data(), &buffer.size));
    }
    // Read before the second load, which would map the library again and hide a failed unload.
    const bool unloaded = !LoadedOrvixLib::is_loaded();

    LoadedOrvixLib second;
    ReplyBuffer refused(8);
    const std::int32_t before_init = second.request("early", 0, refused.data(), &refused.size);
    ReplyBuffer buffer;
    const std::int32_t init = second.initialize(service.port(), buffer.data(), &buffer.size);
    const std::int32_t after_init = second.request("late", 0, buffer.data(), &buffer.size);
    // Capture ends before the checks below, so their failure messages reach the real output and
    // stay out of the log.
    const std::vector<std::string> log = summarize(capture.finish());

    EXPECT_TRUE(unloaded) << "the library stayed loaded after its last handle was closed";
    EXPECT_EQ(ORVIX_REFUSED, before_init) << "the reloaded library kept the old port";
    EXPECT_TRUE(refused.untouched());
    EXPECT_EQ(ORVIX_OK, init);
    EXPECT_EQ(ORVIX_OK, after_init);
    EXPECT_EQ("again", buffer.reply());
    // Four entries for five calls: "early" is absent because it was refused before anything
    // reached the service.
    const std::vector<std::string> expected_requests{"0|!orvix_init", "0|logged once",
                                                     "0|!orvix_init", "0|late"};
    EXPECT_EQ(expected_requests, service.requests());
    EXPECT_NE(std::find(log.begin(), log.end(), "E Argument error: port == 0"), log.end());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("D Response: again", log.back());
    for (const std::string& line : log) EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
}

#if !defined(_WIN32)
// A number facet that counts its living copies. Only where the library
// shares std::cout with the host: the DLL has a std::cout of its own.
std::atomic<int> living_facets{0};

// The locale that takes this facet owns it, so the count falls to zero only when the last copy of
// that locale is gone. "\3" is the byte value three: 2020 prints as 2,020.
struct CountedGrouping : std::numpunct<char> {
    CountedGrouping() { ++living_facets; }
    ~CountedGrouping() override { --living_facets; }
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(Reload, KeepsNothingOfTheHostsLocaleAfterItIsUnloaded) {
    FakeService service(ScriptedReply::bytes("fine"));
    const std::locale original = std::cout.getloc();
    StdoutCapture quiet;
    for (int cycle = 0; cycle < 50; ++cycle) {
        LoadedOrvixLib library;
        std::cout.imbue(std::locale(std::locale::classic(), new CountedGrouping));
        ReplyBuffer buffer;
        // This call logs while the counted facet is in std::cout, giving the library its chance to
        // hold on to the locale.
        ASSERT_EQ(ORVIX_OK, library.initialize(service.port(), buffer.data(), &buffer.size));
        // Drops the stream's own reference first: the count goes from 1 to 0 here unless something
        // else still holds the locale.
        std::cout.imbue(std::locale::classic());
        // Unloaded by hand so that the count is read after the library is gone but within the same
        // cycle.
        library.unload();
        ASSERT_EQ(0, living_facets) << "cycle " << cycle << ": the host's facet outlived its locale";
    }
    std::cout.imbue(original);
}
#endif

}  // namespace
}  // namespace orvix::testing
