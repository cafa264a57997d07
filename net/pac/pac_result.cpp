/*
 * Turns the text returned by a proxy auto-config script into an ordered list of entries. The text
 * is cut at semicolons, and each piece is trimmed, recognised by its keyword and, for a proxy,
 * split into host and port. A piece that does not parse is dropped without touching its
 * neighbours, so the list may come out empty.
 */
#include "net/pac/pac_result.h"

#include <optional>

#include "net/socket/proxy_dialogue.h"

namespace Kvor::Net::Proxy {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The keyword and then a blank or the end of the piece.
bool StartsWithWord(std::string_view piece, std::string_view word) {
    // The comparison is case-sensitive. A piece shorter than the word fails it, so the index into
    // the piece is reached only when the word is there.
    return piece.substr(0, word.size()) == word &&
           (piece.size() == word.size() || IsBlank(piece[word.size()]));
}

std::optional<int> ReadPort(std::string_view text) {
    // Five digits give at most 99999, so the sum below cannot overflow an int.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// "[::1]:8080" gives host "::1" and port 8080. Without brackets the first colon splits, so
// "fe80::1:80" leaves ":1:80" as the port text, which ReadPort refuses.
std::optional<ProxyEntry> ReadProxy(std::string_view address) {
    std::string_view host;
    std::string_view rest;
    if (!address.empty() && address.front() == '[') {
        size_t close = address.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = address.substr(1, close - 1);
        rest = address.substr(close + 1);
    } else {
        size_t colon = address.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = address.substr(0, colon);
        rest = address.substr(colon);
    }
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    std::optional<int> port = ReadPort(rest.substr(1));
    if (!port || !IsValidConnectHost(host)) return std::nullopt;
    ProxyEntry entry;
    entry.host = std::string(host);
    entry.port = *port;
    return entry;
}

}  // namespace

std::vector<ProxyEntry> ParsePacResult(std::string_view result) {
    std::vector<ProxyEntry> entries;
    while (!result.empty()) {
        size_t semicolon = result.find(';');
        std::string_view piece = Trim(result.substr(0, semicolon));
        // The last piece needs its own case: npos + 1 is 0, so the same text would be taken again
        // and the loop would not end.
        result = semicolon == std::string_view::npos ? std::string_view() : result.substr(semicolon + 1);
        if (StartsWithWord(piece, "DIRECT")) {
            entries.push_back(ProxyEntry{});
        } else if (StartsWithWord(piece, "PROXY")) {
            // Skips the five letters of "PROXY"; the blanks between keyword and address go with
            // the trim.
            if (std::optional<ProxyEntry> entry = ReadProxy(Trim(piece.substr(5)))) entries.push_back(*entry);
        }
    }
    return entries;
}

}  // namespace Kvor::Net::Proxy
