/*
 * Finds which user owns the other end of a loopback connection by reading the kernel's TCP table
 * line by line. TcpPeerOwner has each line parsed into an entry and returns the uid of the first
 * whose two ends match.
 */
#include "platform/html/tcp_owner.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <vector>

namespace qv::platform {

namespace {

// Stops after the given number of fields, leaving the rest of the line unsplit.
std::vector<std::string_view> Fields(std::string_view line, size_t most) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size() && fields.size() < most) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// The whole text must be a number that fits the type: "12x" and an out-of-range value both fail.
template <class T>
bool ParseNumber(std::string_view text, int base, T* out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": eight hex digits, a colon, four hex digits.
bool ParseEndpoint(std::string_view text, uint32_t* address, uint16_t* port) {
    if (text.size() != 13 || text[8] != ':') return false;
    return ParseNumber(text.substr(0, 8), 16, address) && ParseNumber(text.substr(9), 16, port);
}

}  // namespace

std::optional<TcpTableEntry> ParseTcpTableLine(std::string_view line) {
    // sl, local, remote, state, tx:rx, tr:when, retransmits, uid
    auto fields = Fields(line, 8);
    if (fields.size() < 8) return std::nullopt;
    // The heading stops here, as its first word has no colon.
    if (fields[0].size() < 2 || fields[0].back() != ':') return std::nullopt;
    TcpTableEntry entry;
    if (!ParseEndpoint(fields[1], &entry.localAddress, &entry.localPort)) return std::nullopt;
    if (!ParseEndpoint(fields[2], &entry.remoteAddress, &entry.remotePort)) return std::nullopt;
    if (!ParseNumber(fields[7], 10, &entry.uid)) return std::nullopt;
    return entry;
}

Result<uid_t> TcpPeerOwner(const sockaddr_in& peer, const sockaddr_in& self, const std::string& table) {
    std::ifstream in(table);
    if (!in) return Error{win32::kAccessDenied};
    // Parsed ports are in host order, so these are converted; addresses are compared as they lie
    // in memory.
    const uint16_t peerPort = ntohs(peer.sin_port);
    const uint16_t selfPort = ntohs(self.sin_port);
    std::string line;
    while (std::getline(in, line)) {
        auto entry = ParseTcpTableLine(line);
        if (!entry) continue;
        // Both ends of a loopback connection are in the table. For a client on port 41394 and a
        // server on 8080, the client's row has local 41394 and remote 8080; the reverse row is the
        // server's own.
        if (entry->localAddress == peer.sin_addr.s_addr && entry->localPort == peerPort &&
            entry->remoteAddress == self.sin_addr.s_addr && entry->remotePort == selfPort) {
            return entry->uid;
        }
    }
    return Error{win32::kNotFound};
}

}  // namespace qv::platform
