// The progress view on this process's terminal, steered line by line from standard
// input: a number is the percent received of 100 bytes, then "complete", "success" or
// "stop". Prints "ended" once the view's thread has ended, and exits at "quit" or at the
// end of the input.
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>

#include "updater/progress/progress_thread.h"
#include "updater/ui/terminal.h"

using namespace Kvor::ZR::UpDate;

int main() {
    termios saved{};
    bool tty = ::tcgetattr(0, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSANOW, &quiet);
    }
    UpdateProgressState state;
    CProgressDialog dialog(CTerminal::Standard());
    std::thread view([&] { ProgressThread(state, dialog, ProgressSleep); });
    std::string line;
    bool joined = false;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "complete") {
            state.receivedBytes = state.totalBytes.load();
            state.downloadState = UpdateProgressState::DOWNLOAD_COMPLETE;
        } else if (line == "success") {
            state.updateSucceeded = 1;
        } else if (line == "stop") {
            state.stopWindow = 1;
        } else if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            state.totalBytes = 100;
            state.receivedBytes = std::stoull(line);
            state.percent = std::stoi(line);
            state.downloadState = UpdateProgressState::DOWNLOAD_RUNNING;
        }
        if (!joined && (line == "success" || line == "stop")) {
            view.join();
            joined = true;
            CTerminal::Standard().WriteLine("ended");
        }
    }
    if (!joined) {
        state.stopWindow = 1;
        view.join();
    }
    if (tty) ::tcsetattr(0, TCSANOW, &saved);
    return 0;
}
