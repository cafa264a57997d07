#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/result.h"
#include "platform/html/page_browser.h"
#include "platform/html/page_server.h"

namespace qv::platform {

// Shows a page's opening address to the person (or to a test's browser).
using PageOpener = std::function<Status(const std::string& url, const PageWindow& window)>;

struct HtmlDialogSettings {
    // Whose processes may talk to the page server.
    PageServerSettings server;
    // How the person's browser is started (and as whom).
    BrowserLaunch launch;
    // A page whose bridge closed and did not come back within this time (a reload
    // does) counts as closed: its dialog is cancelled.
    std::chrono::milliseconds reloadGrace{std::chrono::seconds(5)};
    // A page that was never loaded within this time counts as closed too.
    std::chrono::milliseconds openTimeout{std::chrono::minutes(5)};
    // Null: the person's browser (OpenInBrowser with launch).
    PageOpener opener;
};

// What the HTML dialogs of a program share: the settings and one page server, started
// when the first dialog needs it. A program configures the process's host before its
// first dialog; tests make hosts of their own.
class HtmlDialogHost {
public:
    explicit HtmlDialogHost(HtmlDialogSettings settings = {}) : settings_(std::move(settings)) {}

    static HtmlDialogHost& Default();

    // Takes effect for a server not started yet, and for every later page.
    void Configure(HtmlDialogSettings settings);
    HtmlDialogSettings Settings() const;

    Result<PageServer*> Server();
    Status Open(const std::string& url, const PageWindow& window) const;

private:
    mutable std::mutex mutex_;
    HtmlDialogSettings settings_;
    std::unique_ptr<PageServer> server_;
};

}  // namespace qv::platform
