#pragma once

// The tray's windows as a test sees them: each opening recorded in order, and what a
// window does while it is open left to the test.

#include <functional>
#include <string>
#include <vector>

#include "app/sca_windows.h"

namespace qvtest {

class RecordingWindows : public CScaWindows {
public:
    void ShowSettings(int mode) override { Open("settings " + std::to_string(mode)); }
    void NotifySettingsDisconnected() override { opened.push_back("settings told of the disconnect"); }
    void ShowStatus() override {
        statusOpen = true;
        Open("status");
        statusOpen = false;
    }
    bool RefreshStatus() override {
        if (statusOpen) opened.push_back("status refresh");
        return statusOpen;
    }
    void ShowVersion() override { Open("version"); }
    void ShowConnectedPage(const std::string& ipAddress) override { Open("connected " + ipAddress); }
    bool ShowNotice(int mode, int errorCode, const std::string& message) override {
        Open("notice " + std::to_string(mode) + " " + std::to_string(errorCode) + " " + message);
        return dontShow;
    }

    // The openings (refreshes of the status window only while one is open).
    std::vector<std::string> opened;
    // What the person leaves the notice's check box at.
    bool dontShow = true;
    // Runs while a window is open (once per opening), with its record.
    std::function<void(const std::string&)> whileOpen;
    bool statusOpen = false;

private:
    void Open(const std::string& what) {
        opened.push_back(what);
        if (whileOpen) whileOpen(what);
    }
};

}  // namespace qvtest
