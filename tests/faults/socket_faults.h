// Fault injection under the library's POSIX socket layer. The test program
// is linked with --wrap for the socket calls, so every call the library's
// objects make goes through the wrappers here first. A plan applies only on
// the thread that armed it, so the fake service on its own thread runs on
// the real calls. The shipped library has none of this.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace orvix::testing::faults {

enum class Call { Socket, Connect, Poll, Getsockopt, Send, Recv };

struct Fault {
    enum class Kind {
        Fail,            // return -1 with `error`
        Interrupt,       // return -1 with EINTR (connect: after really connecting)
        Short,           // send: send at most `short_length` bytes
        PendingError,    // getsockopt(SO_ERROR): report `error`
        AfterPeerReset,  // send: wait until the peer's reset arrived, take the
                         // pending error, then send for real
    };
    Kind kind = Kind::Fail;
    int error = 0;
    int times = 1;  // calls affected, from the first
    std::size_t short_length = 1;
};

// What the armed thread did through the socket calls.
struct Record {
    std::set<int> opened;  // every socket created
    std::set<int> closed;  // every descriptor closed
};

// Applies `faults` to the calls of the constructing thread while it lives.
class ArmedFaults {
public:
    explicit ArmedFaults(std::multimap<Call, Fault> faults = {});
    ~ArmedFaults();
    ArmedFaults(const ArmedFaults&) = delete;
    ArmedFaults& operator=(const ArmedFaults&) = delete;

    const Record& record() const { return record_; }

    // Wrapper use only.
    Fault* take(Call call);
    Record& mutable_record() { return record_; }

private:
    std::multimap<Call, Fault> faults_;
    Record record_;
};

}  // namespace orvix::testing::faults
