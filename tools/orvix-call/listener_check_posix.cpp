// Linux's table of IPv4 TCP sockets, /proc/net/tcp: one socket a line, the
// local address as hex "IIIIIIII:PPPP" (the address in the kernel's byte
// order) and the state (0A: listening).
#include "orvix-call/listener_check.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace orvix::tools {

Listener listener_on_loopback(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    if (!table) return Listener::unknown;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned address = 0;
        unsigned local_port = 0;
        unsigned remote_address = 0;
        unsigned remote_port = 0;
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X", &address, &local_port,
                        &remote_address, &remote_port, &state) != 5) {
            continue;
        }
        // 127.0.0.1 as the kernel prints it on a little-endian machine, and
        // on a big-endian one, or the any address.
        const bool reaches = address == 0x0100007Fu || address == 0x7F000001u || address == 0;
        if (state == 0x0A && local_port == port && reaches) return Listener::listening;
    }
    return Listener::none;
}

}  // namespace orvix::tools
