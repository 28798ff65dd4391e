// The one piece of state the library keeps: the OrvixService's port.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvix {

// Zero at load; written by every initialisation call, read once per exchange.
// Atomic so that an initialisation on one thread may race an exchange on
// another.
extern std::atomic<std::int32_t> service_port;

}  // namespace orvix
