/*
 * Keeps the process-wide poster behind a mutex; callers get a shared reference, so replacing the
 * poster does not destroy one still in use.
 */
#include "sclib/notify_window.h"

#include <mutex>

namespace {

std::mutex g_posterMutex;
std::shared_ptr<CNotifyWindowPoster> g_poster;

}  // namespace

std::shared_ptr<CNotifyWindowPoster> GetNotifyWindowPoster() {
    std::lock_guard lock(g_posterMutex);
    return g_poster;
}

void SetNotifyWindowPoster(std::shared_ptr<CNotifyWindowPoster> poster) {
    std::lock_guard lock(g_posterMutex);
    g_poster = std::move(poster);
}
