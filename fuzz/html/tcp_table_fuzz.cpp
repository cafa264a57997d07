// A line of the kernel's TCP table: a line the reader accepts prints back, in the
// table's own form, to the ends it read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/html/tcp_owner.h"

using namespace qv::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto entry = ParseTcpTableLine(line);
    if (!entry) return 0;
    char printed[64];
    std::snprintf(printed, sizeof printed, "0: %08X:%04X %08X:%04X 01 0:0 0:0 0 %u", entry->localAddress,
                  entry->localPort, entry->remoteAddress, entry->remotePort, entry->uid);
    auto again = ParseTcpTableLine(printed);
    if (!again || again->localAddress != entry->localAddress || again->localPort != entry->localPort ||
        again->remoteAddress != entry->remoteAddress || again->remotePort != entry->remotePort ||
        again->uid != entry->uid) {
        std::abort();
    }
    return 0;
}
