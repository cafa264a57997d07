#pragma once

#include <cstdint>
#include <memory>

// Where the event queue's window notifications go: the user interface's event loop,
// which knows its windows by handle id. A post to a window that is gone fails; it never
// reaches anything else.
class CNotifyWindowPoster {
public:
    virtual ~CNotifyWindowPoster() = default;
    // Queues the message for the window; false when there is no such window.
    virtual bool PostNotifyMessage(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// The process's poster. Until one is set, no window exists and every post fails.
std::shared_ptr<CNotifyWindowPoster> GetNotifyWindowPoster();
void SetNotifyWindowPoster(std::shared_ptr<CNotifyWindowPoster> poster);
