// Storage for the library's per-process objects.
#pragma once

#include <new>

namespace orvix {

// Holds a T built when the holder is constructed and never destroyed. A host
// may call the library from its exit handlers and from the destructors of its
// own static objects, which the C++ runtime may run after ours; an object
// kept here is still whole then. The holder itself has nothing to destroy, so
// a function-local static of it registers no destructor. Its storage goes
// with the library's image when the library is unloaded, so T must own no
// memory or handle of its own that would then be lost.
template <typename T>
class NeverDestroyed {
public:
    NeverDestroyed() { ::new (static_cast<void*>(storage_)) T(); }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace orvix
