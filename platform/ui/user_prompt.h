#pragma once

// Message boxes and the save-as dialog, as one interface with several backends: the
// page backend (the program's own box page in the browser), the terminal backend
// (terminal_prompt.h) and a scripted backend for tests (scripted_prompt.h).
//
//   auto answer = CurrentUserPrompt()->ShowBox({text, caption, BoxButtons::kYesNo, BoxIcon::kExclamation});
//   if (answer == BoxResult::kYes) ...
//
// A backend that has to wait for a person runs the calling thread's event loop modally
// meanwhile (EventLoop::RunModal), so messages, timers and watched descriptors keep
// being handled while the box is open.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/window_message.h"

namespace qv::platform {

enum class BoxButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
enum class BoxIcon { kNone, kError, kQuestion, kExclamation, kInformation };

// The numbers are those the system's code compares box results with.
enum class BoxResult : int { kOk = 1, kCancel = 2, kRetry = 4, kYes = 6, kNo = 7 };

struct BoxRequest {
    std::string text;
    std::string caption;
    BoxButtons buttons = BoxButtons::kOk;
    BoxIcon icon = BoxIcon::kNone;
    WindowHandle owner = kNoWindow;
};

struct FileFilter {
    std::string description;  // "Log files (*.log)"
    std::string pattern;      // "*.log"
};

struct SaveAsRequest {
    std::string title;
    std::string folder;
    std::string fileName;
    std::string defaultExtension;  // without the dot; added to a name that has none
    std::vector<FileFilter> filters;
    WindowHandle owner = kNoWindow;
};

class UserPrompt {
public:
    virtual ~UserPrompt() = default;

    virtual BoxResult ShowBox(const BoxRequest& request) = 0;
    // The path the person chose, or nullopt when they cancelled.
    virtual std::optional<std::string> AskSaveAs(const SaveAsRequest& request) = 0;
};

// The answer that stands for "no" with these buttons: what a box gets that nobody
// can answer.
BoxResult NegativeAnswer(BoxButtons buttons);

// The path a save-as request proposes: folder, name and the default extension when
// the name has none.
std::string ProposedPath(const SaveAsRequest& request);

// The process's prompt: the terminal backend until the program sets another. The
// pointer keeps a prompt alive through a call even when another is set meanwhile.
std::shared_ptr<UserPrompt> CurrentUserPrompt();
void SetUserPrompt(std::shared_ptr<UserPrompt> prompt);

}  // namespace qv::platform
