#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/proxy/proxy_entry.h"

namespace Kvor::Net::Proxy {

// What a tunnel client asks of proxy auto-config: one engine holder per client, which
// keeps its script loaded for as long as the URL stays the same.
class CProxyAutoConfigSource {
public:
    virtual ~CProxyAutoConfigSource() = default;

    // The script's URL; a URL other than the held one discards the loaded script (an
    // empty one leaves none).
    virtual void SetURL(const std::string& scriptUrl) = 0;

    // The proxies to try for url, in order; an entry with an empty host means a direct
    // connection, and no entry carries a user or password. Throws CProxyAutoConfigException
    // when the script cannot be fetched for a network error; any other failure gives an
    // empty list.
    virtual std::vector<ProxyEntry> FindProxies(const std::string& url) = 0;

protected:
    CProxyAutoConfigSource() = default;
    CProxyAutoConfigSource(const CProxyAutoConfigSource&) = delete;
    CProxyAutoConfigSource& operator=(const CProxyAutoConfigSource&) = delete;
};

using ProxyAutoConfigFactory = std::function<std::unique_ptr<CProxyAutoConfigSource>()>;

// Replaces the sources tunnel clients make (tests install their own); null restores the
// program's engine, which runs scripts in the helper program beside it.
void SetProxyAutoConfigFactory(ProxyAutoConfigFactory factory);

// A new source from the installed factory, or one on the program's engine.
std::unique_ptr<CProxyAutoConfigSource> CreateProxyAutoConfigSource();

}  // namespace Kvor::Net::Proxy
