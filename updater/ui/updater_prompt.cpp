/*
 * Shows messages through CTerminal and reads answers from a raw descriptor. Only y or yes, in
 * either case, is a yes; an empty line, other text or the end of input is a no.
 */
#include "updater/ui/updater_prompt.h"

#include <unistd.h>

#include <cerrno>

#include "platform/base/text.h"
#include "updater/ui/terminal.h"

namespace Kvor::ZR::UpDate {
namespace {

// One line from the descriptor, without its end; nothing at the end of input.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    while (true) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A last line without a newline still counts as an answer.
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        // Characters past 256 are dropped but still read, so the rest of a long line is not taken
        // for the answer to a later question.
        if (c != '\r' && line.size() < 256) line += c;
    }
}

}  // namespace

void CTerminalPrompt::ShowMessage(const std::string& text) {
    terminal_.WriteLine(std::string(CAPTION) + ": " + text);
}

bool CTerminalPrompt::AskYesNo(const std::string& text) {
    if (::isatty(inputFd_) != 1) {
        terminal_.WriteLine(std::string(CAPTION) + ": " + text + " [y/N] n");
        return false;
    }
    terminal_.WriteLine(std::string(CAPTION) + ": " + text + " [y/N]");
    std::string answer;
    if (!ReadLine(inputFd_, answer)) return false;
    answer = qv::platform::ToLowerAscii(answer);
    return answer == "y" || answer == "yes";
}

}  // namespace Kvor::ZR::UpDate
