#pragma once

#include <string>

// The windows the tray controller opens: the settings and sign-up dialog, the status
// list, the version list, the connected page and the notice. Each runs modally on the
// program's loop and returns when it closed. The program opens its pages
// (app/windows/sca_dialogs.h); tests put a recorder in their place.
class CScaWindows {
public:
    static constexpr int SETTINGS_MODE_SETTINGS = 0;
    static constexpr int SETTINGS_MODE_SIGNUP = 1;
    static constexpr int NOTICE_MODE_CONTROL_SERVER = 0;
    static constexpr int NOTICE_MODE_CONNECTION_ERROR = 1;

    virtual ~CScaWindows() = default;

    virtual void ShowSettings(int mode) = 0;
    // Tells an open settings dialog that the first connection went down.
    virtual void NotifySettingsDisconnected() {}
    // The status list; RefreshStatus asks an open one to read the connections again and
    // is false when none is open.
    virtual void ShowStatus() = 0;
    virtual bool RefreshStatus() = 0;
    virtual void ShowVersion() = 0;
    // The connected page with the connection's address.
    virtual void ShowConnectedPage(const std::string& ipAddress) = 0;
    // The notice in connection-error mode (with the message) or control-server mode
    // (with the check's error code); true when the person left "do not show again" on.
    virtual bool ShowNotice(int mode, int errorCode, const std::string& message) = 0;
};
