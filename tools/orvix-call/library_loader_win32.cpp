/*
 * Implements LoadedLibrary with the Windows loader: open() wraps a module that loaded, find() and
 * file_name() use it, and the destructor releases it, after which addresses from find() must not
 * be called.
 */
#include "orvix-call/library_loader.h"

#include <windows.h>

namespace orvix::tools {

const char* LoadedLibrary::default_name() { return "OrvixLib.dll"; }

std::unique_ptr<LoadedLibrary> LoadedLibrary::open(const std::string& name, std::string& error) {
    HMODULE module = ::LoadLibraryA(name.c_str());
    if (module == nullptr) {
        // Read before anything else, since a later system call may overwrite the code.
        const DWORD code = ::GetLastError();
        if (code == ERROR_BAD_EXE_FORMAT) {
            // What a host of the wrong bitness meets: say so, not only 193.
            error = name + " is built for another architecture than this " +
                    std::to_string(sizeof(void*) * 8) +
                    "-bit process (error 193); use the x86 zip for 32-bit hosts and the x64 zip "
                    "for 64-bit hosts";
        } else {
            error = name + ": LoadLibrary failed with error " + std::to_string(code);
        }
        return nullptr;
    }
    return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(module));
}

LoadedLibrary::~LoadedLibrary() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

void* LoadedLibrary::find(const char* name) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string LoadedLibrary::file_name() const {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(handle_), path, sizeof path);
    // A path too long for the buffer is cut and reported as 260, the buffer's size, so 259
    // characters is the longest one returned.
    if (length == 0 || length >= sizeof path) return "?";
    return std::string(path, length);
}

}  // namespace orvix::tools
