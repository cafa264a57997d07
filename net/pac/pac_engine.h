#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "net/pac/pac_host.h"

namespace Kvor::Net::Proxy {

// Runs a proxy auto-config script in V8: one isolate per engine, with the native helper
// functions and the utility script in its context. Every run is bounded: a watchdog stops
// a script that runs past the time limit, and a script whose heap grows past the heap
// limit is stopped as well. One thread at a time uses an engine.
class CPacEngine {
public:
    struct Limits {
        // Each run: loading the script, or one call of FindProxyForURL.
        std::chrono::milliseconds time{10000};
        size_t heapBytes = size_t{64} * 1024 * 1024;
        // Array buffers live outside the heap; their own budget.
        size_t arrayBufferBytes = size_t{16} * 1024 * 1024;
    };

    // The host answers the native functions and gives the time; it outlives the engine.
    explicit CPacEngine(CPacHost& host);
    CPacEngine(CPacHost& host, const Limits& limits);
    ~CPacEngine();
    CPacEngine(const CPacEngine&) = delete;
    CPacEngine& operator=(const CPacEngine&) = delete;

    // A fresh context with the natives, the utility script and the script: true when both
    // ran and the script defines the function FindProxyForURL.
    bool Load(const std::string& scriptText);
    bool IsLoaded() const;
    // FindProxyForURL(url, host) with the global object as receiver: its answer, or nullopt
    // on an exception, an answer that is not a string, or an overrun (which also unloads
    // the script: its state is no longer to be trusted).
    std::optional<std::string> FindProxyForURL(const std::string& url, const std::string& host);
    // Whether the last run was stopped at a limit.
    bool Overran() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Kvor::Net::Proxy
