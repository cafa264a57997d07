/*
 * Keeps one process-wide posting function behind a mutex and forwards each post to it.
 */
#include "platform/com/window_poster.h"

#include <memory>
#include <mutex>

namespace qv::platform::com {

namespace {

std::mutex g_posterMutex;
std::shared_ptr<const WindowPoster> g_poster;

}  // namespace

void SetWindowPoster(WindowPoster poster) {
    // An empty function is stored as null, so a post then returns false instead of throwing.
    auto held = poster ? std::make_shared<const WindowPoster>(std::move(poster)) : nullptr;
    std::lock_guard lock(g_posterMutex);
    g_poster = std::move(held);
}

bool PostWindowMessage(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<const WindowPoster> poster;
    {
        std::lock_guard lock(g_posterMutex);
        // The copied pointer keeps the function alive while it runs outside the lock, even if
        // another thread replaces it.
        poster = g_poster;
    }
    return poster && (*poster)(window, message, wParam, lParam);
}

}  // namespace qv::platform::com
