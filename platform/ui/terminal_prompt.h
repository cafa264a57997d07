#pragma once

#include <string>
#include <string_view>

#include "platform/base/unique_fd.h"
#include "platform/ui/user_prompt.h"

namespace qv::platform {

// Boxes on the terminal, for programs without a window of their own: the text goes to
// stderr, a question is answered on the controlling terminal (y, n, c), and without a
// terminal every question is answered "no" and every save-as cancelled. Control
// characters in a text are shown as '?', so a text from outside cannot steer the
// terminal.
class TerminalPrompt : public UserPrompt {
public:
    // The controlling terminal (/dev/tty), and stderr for the text.
    TerminalPrompt();
    // A given terminal (none when invalid) and output descriptor, for tests.
    TerminalPrompt(UniqueFd tty, int outFd);

    BoxResult ShowBox(const BoxRequest& request) override;
    std::optional<std::string> AskSaveAs(const SaveAsRequest& request) override;

private:
    void Write(std::string_view text) const;
    // One line from the terminal, without its end; nullopt on end of file or without
    // a terminal. Inside an event loop the wait is a modal run of that loop.
    std::optional<std::string> ReadLine();

    UniqueFd tty_;
    int out_;
    std::string pending_;  // what was typed after the last line taken
};

// The text with every control character but line feed and tab (C0, DEL and C1) as '?'.
std::string TerminalSafe(std::string_view text);

}  // namespace qv::platform
