/*
 * Holds one process-wide factory behind a mutex and makes sources from it, or null while none is
 * set.
 */
#include "net/proxy/proxy_auto_config_source.h"

#include <mutex>

namespace Kvor::Net::Proxy {
namespace {

std::mutex& FactoryLock() {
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
        std::lock_guard guard(FactoryLock());
        // Copied so that it runs after the lock is released and may itself set another factory.
        factory = Factory();
    }
    return factory ? factory() : nullptr;
}

}  // namespace Kvor::Net::Proxy
