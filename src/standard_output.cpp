/*
 * Tests whether a stream is a plain layer over stdout, and writes past it while keeping its error
 * state. Without libstdc++ the test answers false.
 */
#include "standard_output.h"

#include <cstdio>
#include <typeinfo>

#include "platform/platform.h"

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif

namespace orvix {

bool passes_straight_to_stdout(const std::ostream& out) noexcept {
#if defined(__GLIBCXX__)
    std::streambuf* const buffer = out.rdbuf();
    if (buffer == nullptr || !out.good() || out.tie() != nullptr ||
        (out.flags() & std::ios_base::unitbuf) != 0) {
        return false;
    }
    // The exact type, not a host's class derived from it.
    using SyncBuffer = __gnu_cxx::stdio_sync_filebuf<char>;
    // The null check above must come first: typeid on a null buffer throws, which noexcept turns
    // into termination.
    if (typeid(*buffer) != typeid(SyncBuffer)) return false;
    return static_cast<SyncBuffer*>(buffer)->file() == stdout;
#else
    static_cast<void>(out);
    return false;
#endif
}

void write_past_the_stream(std::ostream& out, const char* data, std::size_t length) {
    const platform::StandardOutputWrite done = platform::write_locked_standard_output(data, length);
    if (!done.written) {
        // Two steps: if the stream throws on badbit, the first call throws and failbit stays
        // unset.
        out.setstate(std::ios_base::badbit);
        out.setstate(std::ios_base::failbit);
    } else if (!done.flushed) {
        out.setstate(std::ios_base::badbit);
    }
}

}  // namespace orvix
