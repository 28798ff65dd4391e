// A host whose standard output is a pipe with no reader left (`host | head
// -1`, a logger that died) must not be ended by SIGPIPE inside a log line:
// the line is dropped and the call's result stands. The library's sockets
// never raise the signal; its log lines go wherever the host's stdout goes.
#pragma once

#include "platform/platform.h"

namespace orvix {

// Holds SIGPIPE off the calling thread for one exported call and gives the
// host's mask back at its end, with a SIGPIPE raised meanwhile taken.
class BrokenPipeHeldOff {
public:
    BrokenPipeHeldOff() noexcept : hold_(platform::hold_broken_pipe()) {}
    ~BrokenPipeHeldOff() { platform::release_broken_pipe(hold_); }
    BrokenPipeHeldOff(const BrokenPipeHeldOff&) = delete;
    BrokenPipeHeldOff& operator=(const BrokenPipeHeldOff&) = delete;

private:
    platform::BrokenPipeHold hold_;
};

}  // namespace orvix
