#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform {

// How a page should look when it opens: the size of its window's client area.
struct PageWindow {
    int width = 0;  // 0: the browser's choice
    int height = 0;
};

struct BrowserLaunch {
    // A program running as root opens the page as the user it works for.
    std::optional<uid_t> runAs;
    // Where the browser programs are looked for; empty: $PATH.
    std::string searchPath;
};

// The command line that shows a page to a person: Chromium (or Chromium's other name)
// in an app window of the page's size, else the desktop's default browser through
// xdg-open. kFileNotFound when neither is installed.
Result<std::vector<std::string>> BrowserCommand(const std::string& url, const PageWindow& window,
                                                const std::string& searchPath);

// Starts that browser apart from this program (it outlives it, and is never our child
// to wait for). With runAs, the browser runs as that user, with its groups and home.
// The error is the start's (kFileNotFound, kAccessDenied, ...).
Status OpenInBrowser(const std::string& url, const PageWindow& window, const BrowserLaunch& launch = {});

}  // namespace qv::platform
