#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// HTTP requests the way the system's browser component makes them (libcurl underneath):
// redirects followed, certificates verified unless told otherwise, and the system's proxy
// settings, which on this platform are the environment's proxy variables (http_proxy,
// https_proxy, all_proxy and no_proxy, as curl reads them).

enum class InetProxyMode {
    kDirect,  // no proxy, whatever the environment says
    kSystem,  // the system's proxy settings
    kNamed,   // the proxy of the request
};

struct InetRequest {
    // "GET" or "POST".
    std::string method = "GET";
    std::string url;
    // The User-Agent header; none when empty.
    std::string userAgent;
    // Extra header lines, "Name: value" each.
    std::vector<std::string> headers;
    // The body: always sent with a POST (empty: Content-Length 0), with another method
    // only when not empty (a GET that carries its query as the body too).
    std::string body;
    InetProxyMode proxyMode = InetProxyMode::kDirect;
    std::string proxyHost;
    uint16_t proxyPort = 0;
    // Given to the proxy when both are set.
    std::string proxyUser;
    std::string proxyPassword;
    bool ignoreCertErrors = false;
    // Only https, also for every redirect (a reply that must not come in the clear).
    bool httpsOnly = false;
    std::chrono::milliseconds connectTimeout{30000};
    // How long the transfer may stay silent (counted in whole seconds).
    std::chrono::milliseconds idleTimeout{60000};
};

// What a request does with the reply as it arrives. Called on the requesting thread.
class InetReplySink {
public:
    virtual ~InetReplySink() = default;
    // A reply header is complete (after redirects, the last one counts): its status and
    // its Content-Length when it has one.
    virtual void OnHeader(int /*status*/, std::optional<uint64_t> /*contentLength*/) {}
    // Bytes of the final reply's body; false stops the transfer.
    virtual bool OnData(std::string_view bytes) = 0;
    // Asked at least once a second while the transfer runs; true stops it.
    virtual bool ShouldStop() { return false; }
};

struct InetOutcome {
    // 0 when the exchange completed, else the failure's number (libcurl's CURLcode).
    int error = 0;
    // The failure as the system's browser component numbers it (12029 cannot connect,
    // 12007 name not resolved, 12045 untrusted authority, ...); 0 when it completed.
    uint32_t inetError = 0;
    std::string message;
    // The sink stopped the transfer.
    bool stopped = false;
    // The final reply's status; 0 when none arrived.
    int status = 0;
    // The proxy's answer to a tunnel request; 0 when there was none.
    int proxyStatus = 0;
};

InetOutcome PerformInetRequest(const InetRequest& request, InetReplySink& sink);

// Whether the system's settings name a proxy for URLs of the scheme ("http" or "https").
bool SystemProxyConfigured(std::string_view scheme);

// A URL split as the requests read it; nullopt when it is not an http or https URL.
struct InetUrl {
    std::string scheme;  // lower case
    std::string host;
    uint16_t port = 0;
    std::string path;  // with the query
};
std::optional<InetUrl> SplitInetUrl(const std::string& url);

// Text made safe for a URL's query: UTF-8 bytes, every one but the unreserved
// characters (letters, digits, "-", ".", "_", "~") percent-encoded.
std::string EscapeInetText(std::string_view text);

}  // namespace qv::platform
