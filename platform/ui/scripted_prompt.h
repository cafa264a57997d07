#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/event_loop.h"
#include "platform/ui/user_prompt.h"

namespace qv::platform {

// Boxes answered by a test. Queued answers are taken in order; a box without one
// stays open (a modal run of the calling thread's loop) until Answer is called, so a
// test can look at what happens while it is open. Without a loop such a box gets
// NegativeAnswer and a save-as is cancelled. Every request is recorded.
class ScriptedPrompt : public UserPrompt {
public:
    void QueueBox(BoxResult answer);
    void QueueSaveAs(std::optional<std::string> path);
    // Answers the open box, or queues the answer for the next one. Any thread.
    void Answer(BoxResult answer);

    bool BoxOpen() const;
    std::vector<BoxRequest> Boxes() const;
    std::vector<SaveAsRequest> SaveAsRequests() const;
    // Called on the showing thread as each box opens, before it waits.
    void OnShow(std::function<void(const BoxRequest&)> callback);

    BoxResult ShowBox(const BoxRequest& request) override;
    std::optional<std::string> AskSaveAs(const SaveAsRequest& request) override;

private:
    mutable std::mutex mutex_;
    std::deque<BoxResult> boxAnswers_;
    std::deque<std::optional<std::string>> saveAnswers_;
    std::vector<BoxRequest> boxes_;
    std::vector<SaveAsRequest> saves_;
    std::function<void(const BoxRequest&)> onShow_;
    std::vector<ModalRun*> open_;  // innermost last
};

}  // namespace qv::platform
