#pragma once

// For the program that runs the user interface's event loop and uses the client
// library: include this in the program (it compiles against the program's own event
// loop) and call BindZr32ScToEventLoop once at start, so that the event queue's
// notifications (IZr32SCEvent::SetNotifyWindow) reach the program's windows.

#include "platform/com/window_poster.h"
#include "platform/ui/event_loop.h"

inline void BindZr32ScToEventLoop() {
    qv::platform::com::SetWindowPoster(
        [](uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
            return static_cast<bool>(qv::platform::PostToWindow(
                static_cast<qv::platform::WindowHandle>(window), message, wParam, lParam));
        });
}
