// The system's table of IPv4 TCP sockets, from the IP helper library.
#include "orvix-call/listener_check.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <vector>

namespace orvix::tools {

Listener listener_on_loopback(std::uint16_t port) {
    ULONG size = 0;
    if (::GetTcpTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return Listener::unknown;
    std::vector<unsigned char> storage(size);
    auto* const table = reinterpret_cast<MIB_TCPTABLE*>(storage.data());
    if (::GetTcpTable(table, &size, FALSE) != NO_ERROR) return Listener::unknown;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        const u_long address = ::ntohl(row.dwLocalAddr);
        const bool reaches = address == INADDR_LOOPBACK || address == INADDR_ANY;
        if (row.dwState == MIB_TCP_STATE_LISTEN && ::ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
            reaches) {
            return Listener::listening;
        }
    }
    return Listener::none;
}

}  // namespace orvix::tools
