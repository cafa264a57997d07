#include "app/web/control_server_check.h"

#include "app/web/http_check_action.h"
#include "platform/ui/event_loop.h"

ControlServerCheckResult CheckControlServer(const std::string& url, qv::platform::WindowHandle mainWindow,
                                            const std::atomic<bool>* stop) {
    HTTPCheckAction action("", "", url);
    action.SetStopFlag(stop);
    action.Run();
    if (action.GetState() == 0) return {true, 0};
    if (!(stop && stop->load()))
        // A post rather than a wait for the notice: the main window may be closing while
        // this thread is joined, and a post to a window that is gone is simply dropped.
        (void)qv::platform::PostToWindow(mainWindow, WM_SCA_CTRLSERVER_ERROR, action.GetErrorCode(), 0);
    return {false, action.GetErrorCode()};
}

void CControlServerCheck::Start(std::string url, qv::platform::WindowHandle mainWindow) {
    Stop();
    m_stop = false;
    m_thread = std::thread(
        [this, url = std::move(url), mainWindow] { CheckControlServer(url, mainWindow, &m_stop); });
}

void CControlServerCheck::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}
