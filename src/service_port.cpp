#include "service_port.h"

namespace orvix {

std::atomic<std::int32_t> service_port{0};

}  // namespace orvix
