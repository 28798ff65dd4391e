// A host whose standard output is a pipe with no reader left (`host | head
// -1`, a logger that died) must not be ended by SIGPIPE inside a log line:
// the line is dropped and the call's result stands. The library's sockets
// never raise the signal; its log lines go wherever the host's stdout goes.
// SIGPIPE is held off only around the library's own writes (see
// platform.h), and the state of that hold belongs to the call.
#pragma once

#include "platform/platform.h"

namespace orvix {

// One exported call's scope for SIGPIPE: a call nested in it (from a host's
// buffer inside a line) keeps its own, and the outer one is restored after.
class BrokenPipeCallScope {
public:
    BrokenPipeCallScope() noexcept : outer_(platform::begin_broken_pipe_call()) {}
    ~BrokenPipeCallScope() { platform::end_broken_pipe_call(outer_); }
    BrokenPipeCallScope(const BrokenPipeCallScope&) = delete;
    BrokenPipeCallScope& operator=(const BrokenPipeCallScope&) = delete;

private:
    platform::BrokenPipeCall outer_;
};

}  // namespace orvix
