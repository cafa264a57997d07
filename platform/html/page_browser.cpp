/*
 * Opens an address in a browser. BrowserCommand picks the program and its arguments from a search
 * path; OpenInBrowser settles that path, looks up the account to run as and starts the command
 * detached.
 */
#include "platform/html/page_browser.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process/process.h"

namespace qv::platform {

namespace {

std::optional<std::string> FindProgram(const std::string& name, const std::string& searchPath) {
    size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) start goes 0, 9, 14 and the loop ends.
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        std::string folder = searchPath.substr(start, end - start);
        // Empty and relative entries are passed over, so the result never depends on the current
        // folder.
        if (!folder.empty() && folder.front() == '/') {
            std::string path = folder + "/" + name;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
                return path;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<std::string>> BrowserCommand(const std::string& url, const PageWindow& window,
                                                const std::string& searchPath) {
    for (const char* name : {"chromium", "chromium-browser"}) {
        auto chromium = FindProgram(name, searchPath);
        if (!chromium) continue;
        std::vector<std::string> argv{*chromium, "--app=" + url};
        // Both sides are needed: 460 and 200 give "--window-size=460,200", while a 0 in either
        // leaves the size to the browser.
        if (window.width > 0 && window.height > 0) {
            argv.push_back("--window-size=" + std::to_string(window.width) + "," +
                           std::to_string(window.height));
        }
        return argv;
    }
    // The fallback gets the address alone; the window size is not passed on.
    if (auto open = FindProgram("xdg-open", searchPath)) return std::vector<std::string>{*open, url};
    return Error{win32::kFileNotFound};
}

Status OpenInBrowser(const std::string& url, const PageWindow& window, const BrowserLaunch& launch) {
    std::string searchPath = launch.searchPath;
    if (searchPath.empty()) {
        const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): only read
        // The fixed list stands in for an unset PATH only. A PATH that is set but empty finds
        // nothing and ends in kFileNotFound.
        searchPath = path ? path : "/usr/local/bin:/usr/bin:/bin";
    }
    auto command = BrowserCommand(url, window, searchPath);
    if (!command) return command.error();
    passwd user{}, *found = nullptr;
    // Holds the strings that the passwd fields point to, so it must live until StartDetached has
    // been called.
    std::vector<char> buffer(16384);
    uid_t uid = launch.runAs.value_or(::geteuid());
    // An unknown uid is reported by a return of 0 with found left null, so both are checked.
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return Error{win32::kNotFound};
    }
    auto started = StartDetached(
        *command, {found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir ? found->pw_dir : "/"});
    if (!started) return started.error();
    return {};
}

}  // namespace qv::platform
