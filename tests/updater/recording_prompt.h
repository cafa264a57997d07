#pragma once

#include <string>
#include <vector>

#include "updater/ui/updater_prompt.h"

namespace updatertest {

// Keeps every message and answers every question as told.
class RecordingPrompt : public Kvor::ZR::UpDate::CUpdaterPrompt {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return answer;
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool answer = false;
};

}  // namespace updatertest
