#pragma once

#include <cstdint>

#include "installer/setupwise/setupwise_system.h"
#include "platform/html/html_dialog_host.h"
#include "platform/ui/event_loop.h"

// The name of the lock that lets one installer run at a time.
inline constexpr const char* SETUPWISE_INSTANCE_LOCK = "Quvo Installer";

// The installer program: one at a time; its wizard shown to the desktop user.
class CSetupwiseApp {
public:
    CSetupwiseApp(CSetupwiseSystem& system, qv::platform::HtmlDialogHost& host, uint16_t languageId)
        : m_system(system), m_host(host), m_languageId(languageId) {}

    // Runs the wizard to its end; false at once, showing nothing, while another
    // installer runs.
    bool InitInstance(qv::platform::EventLoop& loop);
    // What the wizard ended with (the dialog's result).
    intptr_t GetResult() const { return m_result; }

private:
    CSetupwiseSystem& m_system;
    qv::platform::HtmlDialogHost& m_host;
    uint16_t m_languageId;
    intptr_t m_result = 0;
};
