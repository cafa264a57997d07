/*
 * Keeps the process's current prompt in one mutex-guarded slot and supplies the default answer and
 * path completion that the backends share. The terminal backend is made by the first
 * CurrentUserPrompt call that finds the slot empty, so setting a null prompt brings it back on the
 * next call.
 */
#include "platform/ui/user_prompt.h"

#include <mutex>

#include "platform/ui/terminal_prompt.h"

namespace qv::platform {

namespace {

struct PromptSlot {
    std::mutex mutex;
    std::shared_ptr<UserPrompt> prompt;
};

PromptSlot& Slot() {
    static PromptSlot slot;
    return slot;
}

}  // namespace

BoxResult NegativeAnswer(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::kOk:
            return BoxResult::kOk;
        case BoxButtons::kYesNo:
        case BoxButtons::kYesNoCancel:
            return BoxResult::kNo;
        case BoxButtons::kOkCancel:
        case BoxButtons::kRetryCancel:
            break;
    }
    return BoxResult::kCancel;
}

std::string ProposedPath(const SaveAsRequest& request) {
    std::string name = request.fileName;
    auto slash = name.find_last_of('/');
    // Only the part after the last slash is searched for a dot: "a.d/b" with extension "log"
    // becomes "a.d/b.log", and a name ending in a slash gets no extension.
    auto base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!request.defaultExtension.empty() && !base.empty() && base.find('.') == std::string::npos) {
        name += "." + request.defaultExtension;
    }
    // An absolute name wins over the folder.
    if (request.folder.empty() || (!name.empty() && name.front() == '/')) return name;
    std::string path = request.folder;
    if (path.back() != '/') path += '/';
    return path + name;
}

std::shared_ptr<UserPrompt> CurrentUserPrompt() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.prompt) slot.prompt = std::make_shared<TerminalPrompt>();
    return slot.prompt;
}

void SetUserPrompt(std::shared_ptr<UserPrompt> prompt) {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.prompt = std::move(prompt);
}

}  // namespace qv::platform
