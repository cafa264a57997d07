/*
 * Takes apart and checks the raw texts of requests for pages, and makes and compares page tokens.
 * ParsePageTarget splits an address into token, file and query, and refuses whatever does not have
 * the exact form; QueryValue and CookieValue pick single values out of their lists. Nothing here
 * keeps state. The views these two return point into the text passed in, so that text must outlive
 * them, while PageTarget holds copies of its own.
 */
#include "platform/html/page_request.h"

#include <array>

#include "platform/base/random.h"

namespace qv::platform {

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Plain names joined by '/', none empty and none starting with a dot (so no "..").
bool IsPlainRelativePath(std::string_view path) {
    if (path.empty() || path.size() > 255) return false;
    size_t start = 0;
    // The <= lets a trailing slash show up as one last empty name: "a/" yields "a" and then "",
    // which is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        // Refusing a leading dot rules out ".", ".." and hidden files at once.
        if (name.empty() || name.front() == '.') return false;
        for (char c : name) {
            // A percent sign is not a name character, so encoded paths are refused and never
            // decoded.
            if (!IsNameChar(c)) return false;
        }
        start = end + 1;
    }
    return true;
}

// Lower-case hex digits only, the form NewPageToken produces.
bool IsTokenChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// "/d/3fa9/img/a.png?x=1" gives page "3fa9", file "img/a.png" and query "x=1". Only the form is
// checked here, not whether such a page exists.
std::optional<PageTarget> ParsePageTarget(std::string_view target) {
    constexpr std::string_view kPrefix = "/d/";
    if (target.size() > 2048 || target.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    target.remove_prefix(kPrefix.size());
    PageTarget result;
    // The query is cut off first, so slashes in it cannot disturb the split below. It is kept as
    // it came, unchecked.
    if (size_t q = target.find('?'); q != std::string_view::npos) {
        result.query = std::string(target.substr(q + 1));
        target = target.substr(0, q);
    }
    size_t slash = target.find('/');
    // A slash at 0 means an empty token. The limit of 128 is twice the 64 digits of a token from
    // NewPageToken.
    if (slash == std::string_view::npos || slash == 0 || slash > 128) return std::nullopt;
    std::string_view page = target.substr(0, slash);
    for (char c : page) {
        if (!IsTokenChar(c)) return std::nullopt;
    }
    std::string_view file = target.substr(slash + 1);
    if (!IsPlainRelativePath(file)) return std::nullopt;
    result.page = std::string(page);
    result.file = std::string(file);
    return result;
}

// The first match wins and its value is returned undecoded. For "a=1&b=" the name b gives an empty
// value, while a name that is absent, or has no equals sign, gives nullopt.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// The same walk with semicolons, but with blanks trimmed around names and values.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        size_t semi = header.find(';');
        std::string_view pair = Trim(header.substr(0, semi));
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && Trim(pair.substr(0, eq)) == name) {
            std::string_view value = Trim(pair.substr(eq + 1));
            // The length check keeps a single quote character from counting as both the opening
            // and the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

// Callers compare whole texts, so the port belongs to it and "localhost" is a different host.
std::string ExpectedHost(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string ExpectedOrigin(uint16_t port) { return "http://" + ExpectedHost(port); }

std::optional<std::string_view> PageContentType(std::string_view file) {
    struct Type {
        std::string_view extension;
        std::string_view contentType;
    };
    static constexpr std::array<Type, 12> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The last dot decides: "a.min.js" has the extension ".js".
    size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string lower;
    // Lowers ASCII letters only, whatever the locale, so ".PNG" finds ".png".
    for (char c : file.substr(dot)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& type : kTypes) {
        if (type.extension == lower) return type.contentType;
    }
    return std::nullopt;
}

std::string NewPageToken() {
    std::array<unsigned char, 32> bytes{};
    // An empty token means that no random bytes were to be had; the caller must treat it as a
    // failure.
    if (!FillRandom(bytes)) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xA7 gives "a7", and 32 bytes give 64 digits.
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool TokensEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Goes through all characters without stopping at a difference, so the time taken does not
    // show where the texts part. Only unequal lengths return early.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace qv::platform
