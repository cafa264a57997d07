#pragma once

#include <string>

namespace Kvor::ZR::UpDate {

// The updater's message boxes: a message the user reads, a question answered yes or no.
class CUpdaterPrompt {
public:
    virtual ~CUpdaterPrompt() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
};

class CTerminal;

// On the terminal: messages on standard error under the program's name; a question is
// answered on the terminal that standard input is, and is a no without one.
class CTerminalPrompt : public CUpdaterPrompt {
public:
    explicit CTerminalPrompt(CTerminal& terminal, int inputFd = 0) : terminal_(terminal), inputFd_(inputFd) {}
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;

    static constexpr const char* CAPTION = "qvupdate";

private:
    CTerminal& terminal_;
    int inputFd_;
};

}  // namespace Kvor::ZR::UpDate
