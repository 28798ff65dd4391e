// The log's clock: the local time of the current second, converted from the
// calendar clock once per second rather than once per line.
#pragma once

#include <cstdint>
#include <limits>

#include "local_time.h"

namespace orvix {

// The local time of `seconds` since the epoch; false when the platform
// cannot convert it.
bool local_time_of(std::int64_t seconds, LocalTime& out) noexcept;

class SecondClock {
public:
    // The local time now, or nullptr when the platform cannot convert it.
    // Not for concurrent use.
    const LocalTime* now() noexcept;

private:
    std::int64_t second_ = std::numeric_limits<std::int64_t>::min();
    LocalTime local_;
};

}  // namespace orvix
