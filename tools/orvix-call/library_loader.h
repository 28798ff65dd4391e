// Loads a shared library at run time and looks up its calls by name, as a
// host of OrvixLib does.
#pragma once

#include <memory>
#include <string>

namespace orvix::tools {

class LoadedLibrary {
public:
    // The platform's module name for OrvixLib ("libOrvixLib.so.1",
    // "OrvixLib.dll"), searched for as the system searches.
    static const char* default_name();

    // Loads `name`; on failure returns null and describes why in `error`.
    static std::unique_ptr<LoadedLibrary> open(const std::string& name, std::string& error);

    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The address of the exported call `name`, or null.
    void* find(const char* name) const;

    // The file the system loaded, as it names it.
    std::string file_name() const;

private:
    explicit LoadedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace orvix::tools
