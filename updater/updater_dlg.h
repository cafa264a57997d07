#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater/download/up_date.h"
#include "updater/progress/update_progress_state.h"
#include "updater/update_log.h"

namespace Kvor::ZR::UpDate {

class CUpdaterPrompt;
class CTerminal;

inline constexpr int UPDATER_EXIT_CODE = 2;
inline constexpr const char* CLIENT_PROGRAM = "qvapp";
inline constexpr const char* SERVICE_PROGRAM = "qvservice";
inline constexpr const char* VERSION_FILE = "VersionInfo";
inline constexpr const char* BACKUP_SUFFIX = "QuvoTemp";
inline constexpr int END_ATTEMPTS = 10;

// The updater: one update from the version argument to the question whether to start
// the client again. It has no window of its own: the progress view and the messages go
// to the terminal.
class CZRv2ClientUpDaterDlg {
public:
    // installFolder ends with a separator; it holds the configuration, the log and the
    // programs that the package replaces.
    CZRv2ClientUpDaterDlg(std::string installFolder, CUpdaterPrompt& prompt, CTerminal& terminal);

    // The whole program: the arguments after the program's name; the exit code.
    int Run(const std::vector<std::string>& arguments);
    void RunUpdate();
    bool DownloadPackage(const std::string& url, const std::string& path, const std::string& userAgent);
    void SetDownloadError(int failureCode);
    static void OnUpDateEvent(CUpDate::UpDateCode code, void* user);

    // A version number is one to nine decimal digits.
    static bool IsVersionArgument(const std::string& argument);
    // The last segment of the URL's path, its query and fragment left out.
    static std::string PackageName(const std::string& url);

private:
    void Restore(const std::string& backup, const std::string& package);
    int EndProgram(const std::string& name);

    std::string installFolder_;
    std::string versionArgument_;
    int downloadErrorCode_ = 0;
    std::string downloadErrorText_;
    int downloadErrorDetail_ = 0;
    bool downloadError_ = false;
    uint64_t totalSize_ = 0;
    CUpDate* updateJob_ = nullptr;
    UpdateProgressState progress_;
    CUpdaterLog log_;
    CUpdaterPrompt& prompt_;
    CTerminal& terminal_;
};

}  // namespace Kvor::ZR::UpDate
