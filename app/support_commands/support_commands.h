#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/ui/user_prompt.h"

class CLogOutput;

// Three commands of the tray menu that help the user and the support staff: a copy of
// the log file, a diagnostic report by qvsupport, and the environment-check page in the
// user's web browser. The tray controller keeps its open-flags around them.
inline constexpr uint32_t ID_MENU_ENVCHECK = 32787;
inline constexpr uint32_t ID_MENU_SAVELOG = 32789;
inline constexpr uint32_t ID_MENU_SUPPORT = 32790;

inline constexpr uint32_t IDS_SUPPORT_TOOL_FAILED = 123;
inline constexpr uint32_t IDS_LOG_SAVE_FAILED = 125;
inline constexpr uint32_t MSG_SCAPP_SUPPORT_TOOL_SUCCESS = 5017;

inline constexpr const char* SUPPORT_LOG_FILE_NAME = "support.log";
inline constexpr const char* SUPPORT_REPORT_FILE_NAME = "support.txt";
inline constexpr const char* SUPPORT_TOOL_PROGRAM = "qvsupport";
// Opens a URL in the user's default web browser.
inline constexpr const char* BROWSER_OPENER = "/usr/bin/xdg-open";

struct SupportCommandSetup {
    // Where qvsupport is; it also goes to qvsupport as the installation folder.
    std::string programFolder;
    // Where the save-as dialogs propose their files (the user's desktop).
    std::string desktopFolder;
    // The boxes' caption (the program's name) and owner.
    std::string caption;
    qv::platform::WindowHandle owner = qv::platform::kNoWindow;
    // Null: the process's prompt.
    std::shared_ptr<qv::platform::UserPrompt> prompt;
    // The application's log writer: its file is what the log command copies.
    CLogOutput* log = nullptr;
    std::string browserOpener = BROWSER_OPENER;
};

enum class SupportCommandResult {
    kDone,
    kCancelled,  // the user cancelled the save-as dialog
    kFailed,     // the user was told (or, for the browser, it was logged)
};

class CSupportCommands {
public:
    explicit CSupportCommands(SupportCommandSetup setup);

    // The log command: the application's log file copied to a file the user picks,
    // replacing it whole; an error box when that fails.
    SupportCommandResult SaveLogFile();
    // The support command: qvsupport started with the report file the user picks and
    // the program folder; it runs on its own (nobody here waits for it). Box 123 when it
    // cannot be started.
    SupportCommandResult SaveSupportReport();
    // The environment-check command: the configured page (the default address when that
    // is empty) in the user's browser. Only an http or https URL is opened.
    SupportCommandResult OpenEnvCheckPage(const std::string& configuredUrl);

private:
    qv::platform::UserPrompt& Prompt() const;
    // The file the user picks on the desktop; nothing when they cancel.
    std::optional<std::string> AskTarget(const char* fileName, const char* extension,
                                         qv::platform::FileFilter filter) const;
    void ShowError(uint32_t id, const char* ownText) const;

    SupportCommandSetup setup_;
};

// Copies the file to the target, which is replaced whole or not at all; the failure's
// Windows error number.
qv::platform::Status CopyWholeFile(const std::string& from, const std::string& to);
