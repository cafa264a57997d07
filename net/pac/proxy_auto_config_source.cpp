/*
 * Decides which auto-config source a tunnel client gets: one from the installed factory or,
 * without a factory, one that owns its own engine holder. The factory is shared by the whole
 * process behind a mutex, and replacing it affects only sources created afterwards.
 */
#include "net/pac/proxy_auto_config_source.h"

#include <mutex>

#include "net/pac/pac_engine_holder.h"

namespace Kvor::Net::Proxy {
namespace {

// The program's own engine: scripts run in the confined helper beside the program.
class CPacEngineSource : public CProxyAutoConfigSource {
public:
    void SetURL(const std::string& scriptUrl) override { holder_.SetURL(scriptUrl); }
    std::vector<ProxyEntry> FindProxies(const std::string& url) override {
        std::vector<ProxyEntry> list;
        holder_.Evaluate(url, list);
        return list;
    }

private:
    CPacEngineHolder holder_;
};

std::mutex& FactoryLock() {
    // Built on first use, so it is ready even for a caller that runs during static initialization.
    static std::mutex lock;
    return lock;
}

ProxyAutoConfigFactory& Factory() {
    static ProxyAutoConfigFactory factory;
    return factory;
}

}  // namespace

void SetProxyAutoConfigFactory(ProxyAutoConfigFactory factory) {
    std::lock_guard guard(FactoryLock());
    Factory() = std::move(factory);
}

std::unique_ptr<CProxyAutoConfigSource> CreateProxyAutoConfigSource() {
    ProxyAutoConfigFactory factory;
    {
        // The factory is copied under the lock and called outside it; a factory that installs
        // another one would otherwise deadlock on this mutex.
        std::lock_guard guard(FactoryLock());
        factory = Factory();
    }
    if (factory) return factory();
    return std::make_unique<CPacEngineSource>();
}

}  // namespace Kvor::Net::Proxy
