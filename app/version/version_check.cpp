/*
 * Runs the update check as a chain of steps, each of which can end it: read the installed number,
 * fetch and compare the list, ask the user, run the launcher. The result is filled along the way,
 * so its flags show how far the check came: launched implies accepted, and accepted implies
 * offered. Failures are logged, and the caller gets no error.
 */
#include "app/version/version_check.h"

#include <string>

#include "app/version/simple_version_checker.h"
#include "app/version/version_file.h"
#include "common/log_output.h"
#include "common/resource_module.h"
#include "platform/base/paths.h"

using namespace qv::platform;

namespace {

// The program's own text, for when no language resource library is loaded.
constexpr const char* kOwnUpdateQuestion = "新しいバージョンが公開されています。\nアップデートしますか？";

constexpr const char* kLogNoVersionInfo =
    "SCAPP:{CZr32ScaDlg::CheckVersion} CZr32ScaDlg::CheckVersion %s cannot be read: installed version 0";
constexpr const char* kLogNoList =
    "SCAPP:{CZr32ScaDlg::CheckVersion} CZr32ScaDlg::CheckVersion update list %s not read (%d): %s";
constexpr const char* kLogOffered =
    "SCAPP:{CZr32ScaDlg::CheckVersion} CZr32ScaDlg::CheckVersion installed=%d latest=%d";
constexpr const char* kLogLauncherFailed =
    "SCAPP:{CZr32ScaDlg::CheckVersion} [E%08x]CZr32ScaDlg::CheckVersion %s could not be started";

}  // namespace

VersionCheckResult CheckVersion(const VersionCheckSetup& setup) {
    VersionCheckResult result;
    std::string versionInfo = JoinPath(setup.programFolder, VERSION_INFO_FILE);
    // On failure the number is left untouched at 0, and the check goes on; any list number above 0
    // is then offered.
    if (ReadVersionNumber(versionInfo, result.installed) != 0) {
        LogWarn(setup.log, LOG_CAT_CLIENT, kLogNoVersionInfo, versionInfo);
    }

    std::string listUrl = UpdateListUrl(setup.updateListBase);
    SimpleVersionChecker checker;
    if (!checker.IsUpdateAvailable(listUrl, result.installed, result.newest)) {
        // An empty error text means that the list was read and holds nothing newer, which is not
        // worth a warning.
        if (!checker.GetLastError().empty()) {
            LogWarn(setup.log, LOG_CAT_CLIENT, kLogNoList, listUrl, checker.GetLastResult(),
                    checker.GetLastError());
        }
        return result;
    }
    result.offered = true;
    LogInfo(setup.log, LOG_CAT_CLIENT, kLogOffered, result.installed, result.newest);

    std::shared_ptr<UserPrompt> prompt = setup.prompt ? setup.prompt : CurrentUserPrompt();
    BoxRequest question{LoadResString(IDS_UPDATE_AVAILABLE).value_or(kOwnUpdateQuestion), setup.caption,
                        BoxButtons::kYesNo, BoxIcon::kNone, setup.owner};
    // Any answer other than Yes counts as a refusal.
    result.accepted = prompt->ShowBox(question) == BoxResult::kYes;
    if (!result.accepted) return result;

    // The newest number is the launcher's only argument, in decimal digits.
    Status launched = RunLauncherAndWait(setup.launcher, {std::to_string(result.newest)});
    // Tells that the launcher was started and waited for; its exit code is not looked at, so this
    // does not say that the update succeeded.
    result.launched = launched.ok();
    if (!launched) {
        LogFatal(setup.log, LOG_CAT_CLIENT, kLogLauncherFailed, FoldWin32(launched.error().win32),
                 JoinPath(setup.launcher.programFolder, LAUNCHER_PROGRAM));
    }
    return result;
}
