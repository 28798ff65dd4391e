/*
 * Loads a shared library by path and resolves its four exports by name into one table of function
 * pointers. load_library opens the library with the platform's loader, then take fills the table
 * entry by entry. Failure at either stage yields null and a message in error.
 */
#include "library_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orvix::node {
namespace {

#ifdef _WIN32
std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // The length counts the terminating zero, so "abc" gives 4 and is trimmed to 3 below; a failed
    // conversion gives 0 and ends as an empty string.
    std::wstring result(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), length);
    result.resize(result.size() - 1);
    return result;
}
#endif

template <typename Call>
bool take(void* library, const char* name, Call& call, std::string& error) {
#ifdef _WIN32
    FARPROC found = GetProcAddress(static_cast<HMODULE>(library), name);
#else
    void* found = dlsym(library, name);
#endif
    if (found == nullptr) {
        error = std::string("the library has no call ") + name;
        return false;
    }
    // Nothing checks the signature here: the member types in Calls must match the library's
    // exports.
    call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(found));
    return true;
}

}  // namespace

Calls* load_library(const std::string& path, std::string& error) {
#ifdef _WIN32
    // Its own folder first, for what it needs beside it.
    void* library = LoadLibraryExW(wide(path).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) {
        error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
#else
    // RTLD_NOW makes unresolved functions fail here, not in a later call; RTLD_LOCAL keeps generic
    // names like "request" out of other libraries' symbol lookup.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown reason");
        return nullptr;
    }
#endif
    // Never unloaded: calls may be under way on pool threads until the
    // process ends.
    static Calls calls;
    // Stops at the first missing name, the one error reports.
    if (!take(library, "initialize", calls.initialize, error) ||
        !take(library, "initialize_id", calls.initialize_id, error) ||
        !take(library, "request", calls.request, error) ||
        !take(library, "request_id", calls.request_id, error)) {
        return nullptr;
    }
    return &calls;
}

}  // namespace orvix::node
