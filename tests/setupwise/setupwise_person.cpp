// Plays the person who installs the product with the wizard, inside a throwaway copy
// of the system: runs Setupwise as root for a desktop user (as sudo would), opens the
// page it shows in headless Chromium as that user, agrees, waits for the finish page
// and starts the program from it. Prints what it saw, one "name: value" a line; exits 0
// when the wizard ended on the finish page.
//
//   setupwise_person SETUPWISE SETUP_FOLDER USER SCREENSHOT_FOLDER
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/process/process.h"
#include "tests/html/browser.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

// The wizard opens its page through the first "chromium" on its path: this one only
// notes the address (and who opened it) for the person's browser.
constexpr const char* kFakeBin = "/tmp/qvperson-bin";
constexpr const char* kOpened = "/tmp/qvperson-bin/opened";

// Polls a condition: the wizard's steps (a real dpkg run among them) take their time.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::string FirstOpened() {
    std::ifstream in(kOpened);
    std::string line;
    std::getline(in, line);
    return line;
}

// The person, as the desktop user: 0 when the wizard reached its finish page and the
// start button was pressed.
int Person(const std::string& url, const std::string& shots) {
    std::string why;
    bool missing = false;
    auto browser = qvtest::Browser::Start(&why, &missing);
    if (!browser) {
        std::cout << "browser: " << why << std::endl;
        return 10;
    }
    if (!browser->Open(url)) return std::cout << "open: " << browser->LastError() << std::endl, 11;
    if (!browser->WaitFor("document.body.dataset.page === 'agreement'", 60s)) return 12;
    browser->Screenshot(shots + "/real_agreement.png");
    if (!browser->Click("btnAgree")) return 13;
    // The running page, unless the installation was over before the browser looked.
    if (browser->WaitFor("document.body.dataset.page !== 'agreement'", 60s)) {
        auto shown = browser->Eval("return document.body.dataset.page;");
        if (shown && *shown == "running") browser->Screenshot(shots + "/real_running.png");
    }
    if (!browser->WaitFor("['ownerfinish', 'error'].includes(document.body.dataset.page)", 900s)) return 14;
    browser->Screenshot(shots + "/real_finish.png");
    auto page = browser->Eval("return document.body.dataset.page;");
    std::cout << "page: " << (page ? page->get<std::string>() : "?") << std::endl;
    if (!page || *page != "ownerfinish") {
        auto text = browser->Eval("return document.getElementById('errmsg').value;");
        std::cout << "error: " << (text ? text->get<std::string>() : "?") << std::endl;
        return 15;
    }
    if (!browser->Click("btnStart")) return 16;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: setupwise_person SETUPWISE SETUP_FOLDER USER SCREENSHOT_FOLDER\n";
        return 2;
    }
    const std::string setupwise = argv[1], folder = argv[2], userName = argv[3], shots = argv[4];
    const passwd* user = ::getpwnam(userName.c_str());
    if (!user) return std::cout << "user: none" << std::endl, 3;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const std::string home = user->pw_dir;

    ::mkdir(kFakeBin, 0755);
    qvtest::WriteFileBytes(std::string(kFakeBin) + "/chromium",
                           "#!/bin/sh\necho \"$(id -u) $*\" >> " + std::string(kOpened) + "\n");
    ::chmod((std::string(kFakeBin) + "/chromium").c_str(), 0755);
    qvtest::WriteFileBytes(kOpened, "");
    ::chmod(kOpened, 0666);

    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kCaptureMerged;
    options.workingFolder = folder;
    options.environment = {"PATH=" + std::string(kFakeBin) + ":/usr/sbin:/usr/bin:/sbin:/bin",
                           "SUDO_UID=" + std::to_string(uid),
                           "SUDO_GID=" + std::to_string(gid),
                           "SUDO_USER=" + userName,
                           "LANG=en_US.UTF-8",
                           "TMPDIR=/tmp"};
    auto wizard = qv::platform::Process::Start({setupwise}, options);
    if (!wizard) return std::cout << "setupwise: not started" << std::endl, 4;

    if (!WaitUntil([] { return !FirstOpened().empty(); }, 120s))
        return std::cout << "opened: none" << std::endl, 5;
    const std::string opened = FirstOpened();
    std::cout << "opened by: " << opened.substr(0, opened.find(' ')) << std::endl;
    // "UID --app=URL --window-size=W,H"
    size_t at = opened.find("--app=");
    if (at == std::string::npos) return 6;
    std::string url = opened.substr(at + 6, opened.find(' ', at) - at - 6);

    pid_t person = ::fork();
    if (person == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(20);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("USER", userName.c_str(), 1);
        ::_exit(Person(url, shots));
    }
    int status = 0;
    ::waitpid(person, &status, 0);
    std::cout << "person: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << std::endl;

    auto ended = wizard->Wait(std::chrono::milliseconds(120s));
    std::cout << "setupwise: " << (ended ? std::to_string(ended->code) : "running") << std::endl;
    if (!ended) wizard->Terminate(5s);
    std::cout << "setupwise output: " << wizard->Output() << std::endl;

    // The program it started, as the user.
    bool started = WaitUntil(
        [&] {
            for (pid_t pid : qv::platform::FindProcessesByName("qvapp")) {
                struct stat info {};
                if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == uid)
                    return true;
            }
            return false;
        },
        60s);
    std::cout << "qvapp as user: " << (started ? "yes" : "no") << std::endl;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
