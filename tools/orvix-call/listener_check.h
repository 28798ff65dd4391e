// Whether something listens on a loopback port, read from the system's
// table of sockets without connecting, so a failed call can say whether
// nothing was there or a service took the connection and ended it (a
// probe connection would be one more exchange in a scripted service's
// record).
#pragma once

#include <cstdint>

namespace orvix::tools {

enum class Listener { listening, none, unknown };

// A listener that 127.0.0.1:`port` reaches: bound to 127.0.0.1 or to any
// address.
Listener listener_on_loopback(std::uint16_t port);

}  // namespace orvix::tools
