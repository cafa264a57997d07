#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/ui/window_message.h"

// What the main dialog hears when the control server does not answer: wParam is the
// error number (0 for an address that is no URL); it shows the notice.
inline constexpr uint32_t WM_SCA_CTRLSERVER_ERROR = qv::platform::ui_message::kUser + 2;

// Checks once that the control server answers; when it does not (and no stop was
// asked for), posts the error number to the main window.
struct ControlServerCheckResult {
    bool answered = false;
    uint32_t errorCode = 0;
};
ControlServerCheckResult CheckControlServer(const std::string& url, qv::platform::WindowHandle mainWindow,
                                            const std::atomic<bool>* stop = nullptr);

// The start-up's check on a thread of its own. The thread is joined when the object
// goes (a request under way is stopped first), so it never reports into a program that
// is shutting down.
class CControlServerCheck {
public:
    CControlServerCheck() = default;
    ~CControlServerCheck() { Stop(); }
    CControlServerCheck(const CControlServerCheck&) = delete;
    CControlServerCheck& operator=(const CControlServerCheck&) = delete;

    // Starts the check of url; a check still running is stopped first.
    void Start(std::string url, qv::platform::WindowHandle mainWindow);
    void Stop();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
