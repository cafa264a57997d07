/*
 * Plays the person in front of message boxes: answers wait in queues, and a box that finds none
 * runs the calling thread's loop modally until Answer ends that run. One mutex guards the queues,
 * the records and the list of open runs. ShowBox releases it around the callback and the modal
 * wait, so code running meanwhile can call in.
 */
#include "platform/ui/scripted_prompt.h"

namespace qv::platform {

void ScriptedPrompt::QueueBox(BoxResult answer) {
    std::lock_guard lock(mutex_);
    boxAnswers_.push_back(answer);
}

void ScriptedPrompt::QueueSaveAs(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    saveAnswers_.push_back(std::move(path));
}

void ScriptedPrompt::Answer(BoxResult answer) {
    std::lock_guard lock(mutex_);
    if (!open_.empty()) {
        // With two nested boxes open, the first Answer ends the inner one.
        open_.back()->End(static_cast<intptr_t>(answer));
        open_.pop_back();
    } else {
        boxAnswers_.push_back(answer);
    }
}

bool ScriptedPrompt::BoxOpen() const {
    std::lock_guard lock(mutex_);
    return !open_.empty();
}

std::vector<BoxRequest> ScriptedPrompt::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<SaveAsRequest> ScriptedPrompt::SaveAsRequests() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

void ScriptedPrompt::OnShow(std::function<void(const BoxRequest&)> callback) {
    std::lock_guard lock(mutex_);
    onShow_ = std::move(callback);
}

BoxResult ScriptedPrompt::ShowBox(const BoxRequest& request) {
    std::function<void(const BoxRequest&)> onShow;
    {
        std::lock_guard lock(mutex_);
        boxes_.push_back(request);
        // Copied under the lock but called outside it: a callback that calls QueueBox or Answer
        // takes this same non-recursive mutex.
        onShow = onShow_;
    }
    if (onShow) onShow(request);
    EventLoop* loop = EventLoop::Current();
    std::optional<ModalRun> run;
    {
        std::lock_guard lock(mutex_);
        // Looked at after the callback, so an answer queued by the callback serves this very box.
        if (!boxAnswers_.empty()) {
            auto answer = boxAnswers_.front();
            boxAnswers_.pop_front();
            return answer;
        }
        if (loop == nullptr) return NegativeAnswer(request.buttons);
        run.emplace(*loop, static_cast<intptr_t>(NegativeAnswer(request.buttons)));
        // The list holds the address of a local, so the entry has to be gone before this function
        // returns.
        open_.push_back(&*run);
    }
    auto result = static_cast<BoxResult>(loop->RunModal(*run));
    std::lock_guard lock(mutex_);
    std::erase(open_, &*run);  // still listed when a quit ended it
    return result;
}

std::optional<std::string> ScriptedPrompt::AskSaveAs(const SaveAsRequest& request) {
    std::lock_guard lock(mutex_);
    saves_.push_back(request);
    // An empty queue and a queued nullopt look the same to the caller: cancelled.
    if (saveAnswers_.empty()) return std::nullopt;
    auto answer = std::move(saveAnswers_.front());
    saveAnswers_.pop_front();
    return answer;
}

}  // namespace qv::platform
