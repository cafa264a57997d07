// qvupdate VERSION: replaces the installation beside this program from the update
// package, then offers to start the client again. Always ends with exit code 2.
#include <csignal>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "updater/ui/terminal.h"
#include "updater/ui/updater_prompt.h"
#include "updater/updater_dlg.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    using namespace Kvor::ZR::UpDate;
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    CTerminal& terminal = CTerminal::Standard();
    CTerminalPrompt prompt(terminal);
    CZRv2ClientUpDaterDlg updater(qv::platform::ProgramDir() + "/", prompt, terminal);
    return updater.Run(arguments);
}
