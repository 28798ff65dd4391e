// The calls under measurement, each loaded by dlopen as a host loads
// OrvixLib: the library's `request` and the three floors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "floors.h"

namespace orvix::bench {

struct Variant {
    std::string name;
    orvix_call call;
};

// Loads the shipped library and the floors, points both at `port`, and
// returns the variants in a fixed order: the library first, then the
// conforming floor, the floor with bare writes and the bare sockets. Throws
// std::runtime_error when a file or call is missing.
std::vector<Variant> load_variants(std::int32_t port);

}  // namespace orvix::bench
