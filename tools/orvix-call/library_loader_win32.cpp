#include "orvix-call/library_loader.h"

#include <windows.h>

namespace orvix::tools {

const char* LoadedLibrary::default_name() { return "OrvixLib.dll"; }

std::unique_ptr<LoadedLibrary> LoadedLibrary::open(const std::string& name, std::string& error) {
    HMODULE module = ::LoadLibraryA(name.c_str());
    if (module == nullptr) {
        error = name + ": LoadLibrary failed with error " + std::to_string(::GetLastError());
        return nullptr;
    }
    return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(module));
}

LoadedLibrary::~LoadedLibrary() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

void* LoadedLibrary::find(const char* name) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace orvix::tools
