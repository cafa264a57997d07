#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace Kvor::Util {

// A set of worker threads that each run RunOnce while the running flag is set, then
// OnExit once. The owner clears the flag, calls Stop and joins.
class CCommonThread {
public:
    CCommonThread() = default;
    virtual ~CCommonThread();
    CCommonThread(const CCommonThread&) = delete;
    CCommonThread& operator=(const CCommonThread&) = delete;

    virtual void Initialize() = 0;
    virtual void RunOnce() {}
    virtual void Stop() {}
    virtual void OnExit() {}

    // Initialize, then the worker threads.
    void Start();
    void Join();

protected:
    std::atomic<bool> running_{true};
    unsigned threadCount_ = 1;

private:
    std::vector<std::thread> threads_;
};

}  // namespace Kvor::Util
