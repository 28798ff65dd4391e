/*
 * Opens both shared libraries, gives each the echo service's port and collects the calls to be
 * timed. All lookups happen before any measurement, and a failure at any step throws, so callers
 * get either the full list or none.
 */
#include "loaded_calls.h"

#include <dlfcn.h>

#include <stdexcept>

namespace orvix::bench {
namespace {

void* open_library(const char* path) {
    // RTLD_NOW resolves every function at load time, so a missing one fails here and no timed call
    // pays for lazy binding.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("cannot load ") + path);
    return handle;
}

template <typename Function>
Function find(void* library, const char* name) {
    void* found = ::dlsym(library, name);
    if (found == nullptr) throw std::runtime_error(std::string("no call named ") + name);
    return reinterpret_cast<Function>(found);
}

}  // namespace

std::vector<Variant> load_variants(std::int32_t port) {
    // Both stay loaded for the life of the process.
    void* library = open_library(ORVIX_LIBRARY_PATH);
    void* floors = open_library(ORVIX_FLOORS_PATH);

    using initialize_call = std::int32_t (*)(std::int32_t, char*, std::int32_t*);
    char reply[64];
    std::int32_t size = sizeof reply - 1;
    if (find<initialize_call>(library, "initialize")(port, reply, &size) != 0)
        throw std::runtime_error("the library's initialize failed");
    find<void (*)(std::int32_t)>(floors, "floor_set_port")(port);

    // The order matters to callers: the throughput ratio divides the entry at index 0 by the one
    // at index 1.
    return {{"library", find<orvix_call>(library, "request")},
            {"floor_stream", find<orvix_call>(floors, "floor_stream")},
            {"floor_writes", find<orvix_call>(floors, "floor_writes")},
            {"floor_sockets", find<orvix_call>(floors, "floor_sockets")}};
}

}  // namespace orvix::bench
