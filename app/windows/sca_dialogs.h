#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/sca_windows.h"
#include "platform/html/page_source.h"
#include "platform/ui/window_message.h"
#include "sclib/zr32sc.h"

class CLogOutput;

// The tray's windows as the program's pages on the HTML dialog host.
class CScaDialogs : public CScaWindows {
public:
    struct Setup {
        IZr32ClientSC* client = nullptr;
        IZr32SCSystem* system = nullptr;
        // The tray's main window: the notice's links post their commands to it.
        qv::platform::WindowHandle owner = qv::platform::kNoWindow;
        CLogOutput* log = nullptr;
        std::string appName;
        std::string programFolder;
        uint32_t maxConnections = 1;
        // The program the settings' start-with-the-desktop entry starts.
        std::string programPath;
        // The pages; null: those of the language resource library.
        std::shared_ptr<const qv::platform::PageSource> pages;
    };

    explicit CScaDialogs(Setup setup);

    void ShowSettings(int mode) override;
    void NotifySettingsDisconnected() override;
    void ShowStatus() override;
    bool RefreshStatus() override;
    void ShowVersion() override;
    void ShowConnectedPage(const std::string& ipAddress) override;
    bool ShowNotice(int mode, int errorCode, const std::string& message) override;
    // The security page (1103), which the settings dialog links to.
    void ShowSecurityPage();

private:
    std::shared_ptr<const qv::platform::PageSource> Pages() const;

    Setup setup_;
};
