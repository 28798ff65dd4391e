/*
 * Implements LoadedLibrary with the dlopen family: an object exists only for a handle that loaded,
 * and its destructor gives that handle back.
 */
#include "orvix-call/library_loader.h"

#include <dlfcn.h>

namespace orvix::tools {

const char* LoadedLibrary::default_name() { return "libOrvixLib.so.1"; }

std::unique_ptr<LoadedLibrary> LoadedLibrary::open(const std::string& name, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here, with a reason, rather than at its first
    // call.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
        return nullptr;
    }
    return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle));
}

LoadedLibrary::~LoadedLibrary() { ::dlclose(handle_); }

void* LoadedLibrary::find(const char* name) const { return ::dlsym(handle_, name); }

std::string LoadedLibrary::file_name() const {
    // The file that holds one of its calls.
    Dl_info found{};
    // dladdr needs an address inside the library, so one without this call yields "?".
    void* call = find("initialize");
    if (call == nullptr || ::dladdr(call, &found) == 0 || found.dli_fname == nullptr) return "?";
    return found.dli_fname;
}

}  // namespace orvix::tools
