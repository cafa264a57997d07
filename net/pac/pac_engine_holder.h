#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/pac/pac_engine_client.h"
#include "net/pac/proxy_auto_config_exception.h"
#include "net/proxy/proxy_entry.h"

namespace Kvor::Net::Proxy {

// The proxy auto-config engine of one tunnel client: the script's URL and its engine. The
// script is fetched (HTTP or HTTPS without a proxy, or a "file://" URL) and loaded on the
// first evaluation and reused by every later one; a failed load is tried again, fetch
// included, on the next evaluation. Used by one thread at a time.
class CPacEngineHolder {
public:
    static constexpr const char* NETWORK_ERROR_TEXT = "Network Error Occurred with PAC Server.";

    CPacEngineHolder();
    ~CPacEngineHolder();
    CPacEngineHolder(const CPacEngineHolder&) = delete;
    CPacEngineHolder& operator=(const CPacEngineHolder&) = delete;

    // A URL other than the held one discards the engine; a non-empty one gets a new engine,
    // not yet loaded. The same URL again keeps the engine and its loaded script.
    void SetURL(const std::string& scriptUrl);
    const std::string& GetURL() const { return url_; }

    // The proxies the script names for the URL, in its order (an entry with an empty host
    // is a direct connection). Throws CProxyAutoConfigException when the script cannot be
    // fetched because of a network error; every other failure (no URL, a missing file, a
    // script error, no FindProxyForURL, an answer that is not a string, a script that breaks
    // its limits) gives an empty list.
    void Evaluate(const std::string& url, std::vector<ProxyEntry>& list);

    // The engine's limits (tests shorten them); they hold for engines made afterwards too.
    void SetLimits(std::chrono::milliseconds timeLimit, std::chrono::milliseconds grace);

private:
    bool LoadScript();
    bool FetchScript(std::string& text);

    std::string url_;
    std::unique_ptr<CPacEngineClient> engine_;
    std::chrono::milliseconds timeLimit_ = CPacEngineClient::TIME_LIMIT;
    std::chrono::milliseconds grace_ = CPacEngineClient::GRACE;
};

// The local path of a "file://" URL: the prefix and every "/" after it removed, one "/"
// put back in front, "%XX" escapes decoded. Nullopt for any other URL.
std::optional<std::string> PacFilePath(const std::string& url);

}  // namespace Kvor::Net::Proxy
