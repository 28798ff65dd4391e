// When a call may be cancelled. A host may cancel a thread that is blocked
// in a call (deferred pthread_cancel); the call then ends by unwinding,
// which closes its socket. Everything else a call does, its log lines and
// its close included, must run whole: a cancel inside a line's write would
// leave the host's std::cout failed, one inside close() the socket open.
#pragma once

#include "platform/platform.h"

namespace orvix {

// Holds off cancellation for one exported call and gives the host's own
// state back at its end.
class CancellationHeld {
public:
    CancellationHeld() noexcept : host_state_(platform::hold_cancellation()) {}
    ~CancellationHeld() { platform::restore_cancellation(host_state_); }
    CancellationHeld(const CancellationHeld&) = delete;
    CancellationHeld& operator=(const CancellationHeld&) = delete;

    // The host's own state rules while one blocking step (connect, send,
    // receive) runs; cancellation is held off again after it.
    class WhileBlocked {
    public:
        explicit WhileBlocked(const CancellationHeld& held) noexcept {
            platform::restore_cancellation(held.host_state_);
        }
        ~WhileBlocked() { platform::hold_cancellation(); }
        WhileBlocked(const WhileBlocked&) = delete;
        WhileBlocked& operator=(const WhileBlocked&) = delete;
    };

private:
    int host_state_;
};

}  // namespace orvix
