// Setupwise: the installer wizard. Run as root (sudo or pkexec) from the folder that
// holds the package; its page opens in the invoking user's browser.
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "installer/setupwise/local_system.h"
#include "installer/setupwise/setupwise_app.h"
#include "installer/setupwise/setupwise_language.h"
#include "platform/html/page_prompt.h"
#include "platform/locale/ui_language.h"
#include "platform/process/process.h"

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    qv::platform::HtmlDialogHost& host = qv::platform::HtmlDialogHost::Default();
    // Running as root for a user, the page is that user's: shown in their browser, and
    // the page server admits their processes alone.
    if (::geteuid() == 0) {
        if (auto user = qv::platform::InvokingUser(); user && user->uid != 0) {
            qv::platform::HtmlDialogSettings settings = host.Settings();
            settings.server.admittedUid = user->uid;
            settings.launch.runAs = user->uid;
            host.Configure(settings);
        }
    }
    const uint16_t language = qv::platform::UserInterfaceLanguage();
    qv::platform::SetUserPrompt(
        std::make_shared<qv::platform::PagePrompt>(host, SetupwiseLanguage(language)));
    CSetupwiseLocalSystem system;
    qv::platform::EventLoop loop;
    CSetupwiseApp app(system, host, language);
    app.InitInstance(loop);
    return 0;
}
