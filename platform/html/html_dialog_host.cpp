/*
 * Keeps the settings and the one page server that a program's dialogs share, behind a mutex.
 */
#include "platform/html/html_dialog_host.h"

namespace qv::platform {

HtmlDialogHost& HtmlDialogHost::Default() {
    static HtmlDialogHost host;
    return host;
}

void HtmlDialogHost::Configure(HtmlDialogSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

HtmlDialogSettings HtmlDialogHost::Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

Result<PageServer*> HtmlDialogHost::Server() {
    std::lock_guard lock(mutex_);
    // The lock covers the start, so two threads cannot start two servers. After a failed start
    // server_ stays null and the next call tries again.
    if (!server_) {
        auto server = PageServer::Start(settings_.server);
        if (!server) return server.error();
        server_ = std::move(*server);
    }
    return server_.get();
}

Status HtmlDialogHost::Open(const std::string& url, const PageWindow& window) const {
    // Works on a copy, so the opener runs without the mutex held.
    HtmlDialogSettings settings = Settings();
    if (settings.opener) return settings.opener(url, window);
    return OpenInBrowser(url, window, settings.launch);
}

}  // namespace qv::platform
