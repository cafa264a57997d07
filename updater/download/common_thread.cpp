/*
 * Runs the worker threads: Start returns at once, and a derived class must stop and join them in
 * its own destructor, while its overrides still exist.
 */
#include "updater/download/common_thread.h"

namespace Kvor::Util {

CCommonThread::~CCommonThread() { Join(); }

void CCommonThread::Start() {
    Initialize();
    for (unsigned i = 0; i < threadCount_; ++i) {
        threads_.emplace_back([this] {
            while (running_) RunOnce();
            OnExit();
        });
    }
}

void CCommonThread::Join() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

}  // namespace Kvor::Util
