#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// What a request's target names on the page server: "/d/<page token>/<file>[?query]".
// The file is a relative path of plain names (letters, digits, '.', '-', '_'), none of
// them starting with a dot; nothing for any other target.
struct PageTarget {
    std::string page;
    std::string file;
    std::string query;
};
std::optional<PageTarget> ParsePageTarget(std::string_view target);

// The value of one parameter of a query ("a=1&code=xyz"), taken as it stands (the
// server's own values need no decoding); nothing when absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name);

// The value of one cookie of a Cookie header ("a=1; qv=xyz"); nothing when absent.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name);

// The Host header a request to the server on this port must carry, and the Origin a
// page of it sends.
std::string ExpectedHost(uint16_t port);
std::string ExpectedOrigin(uint16_t port);

// The Content-Type for a served file, by its extension; nothing for files the server
// never serves (only page files, scripts, styles, images and fonts are served).
std::optional<std::string_view> PageContentType(std::string_view file);

// A fresh random token (hex of 32 random bytes); empty when the kernel gives no randomness.
std::string NewPageToken();

// Compares two tokens in a time that does not depend on where they differ.
bool TokensEqual(std::string_view a, std::string_view b);

}  // namespace qv::platform
