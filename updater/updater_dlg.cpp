/*
 * Runs one update from the version argument to the offer to restart the client. RunUpdate reads
 * the configuration, starts the progress thread, downloads the package, ends the running programs,
 * backs up the installation, unpacks over it and writes the version. A failure after the backup is
 * undone by Restore. Download events arrive in OnUpDateEvent, which fills progress_ for the
 * progress thread and the error fields for DownloadPackage. Once that thread runs, each path must
 * set stopWindow or updateSucceeded before the join.
 */
#include "updater/updater_dlg.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/base/paths.h"
#include "updater/config/config_exception.h"
#include "updater/config/update_config.h"
#include "updater/process_control.h"
#include "updater/progress/progress_thread.h"
#include "updater/ui/update_messages.h"
#include "updater/ui/updater_prompt.h"
#include "updater/update_folders.h"
#include "updater/update_unzip.h"

namespace Kvor::ZR::UpDate {
namespace {

std::string LocalTime(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    // strftime returns 0 when the result does not fit into the 64 bytes, which gives an empty
    // string.
    size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

// The 64-bit package on a 64-bit system.
bool Is64BitSystem() {
    utsname name{};
    // Without uname the updater's own pointer size decides. Names such as x86_64 and aarch64
    // contain 64; s390x is 64-bit without saying so.
    if (::uname(&name) != 0) return sizeof(void*) == 8;
    std::string machine = name.machine;
    return machine.find("64") != std::string::npos || machine == "s390x";
}

bool Exists(const std::string& path) {
    // lstat also counts a link whose target is missing, since that name is taken as well.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether the path is the folder or lies below it, both taken as the system resolves them.
bool IsInside(const std::string& path, const std::string& folder) {
    std::error_code error;
    // Only the parent is resolved, because realpath fails on a path that does not exist yet, as a
    // new backup folder does not.
    std::string parent = path.substr(0, path.find_last_of('/'));
    char* real = ::realpath(parent.c_str(), nullptr);
    char* base = ::realpath(folder.c_str(), nullptr);
    // A path that cannot be resolved counts as inside, which makes the caller refuse it.
    bool inside = !real || !base;
    if (real && base) {
        std::string r = std::string(real) + "/" + path.substr(path.find_last_of('/') + 1) + "/";
        // The closing slashes make whole names compare: /opt/app2/ does not start with /opt/app/,
        // while /opt/app/x/ does.
        std::string b = std::string(base) + "/";
        inside = r.starts_with(b);
    }
    ::free(real);
    ::free(base);
    return inside;
}

}  // namespace

// log_ is built from the member because the parameter has been moved from, so installFolder_ must
// be declared before log_ in the class. File names are appended directly, so the folder must end
// with a slash.
CZRv2ClientUpDaterDlg::CZRv2ClientUpDaterDlg(std::string installFolder, CUpdaterPrompt& prompt,
                                             CTerminal& terminal)
    : installFolder_(std::move(installFolder)),
      log_(installFolder_ + UPDATE_LOG_FILE),
      prompt_(prompt),
      terminal_(terminal) {}

// Accepts one to nine digits and nothing else: 1203 passes, 1.2 and an empty argument do not.
bool CZRv2ClientUpDaterDlg::IsVersionArgument(const std::string& argument) {
    return !argument.empty() && argument.size() <= 9 &&
           std::all_of(argument.begin(), argument.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Cuts off the query and fragment before looking for the last slash, so files/setup.zip?from=a/b
// gives setup.zip and not b.
std::string CZRv2ClientUpDaterDlg::PackageName(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CZRv2ClientUpDaterDlg::Run(const std::vector<std::string>& arguments) {
    log_.Write("---- start ----" + LocalTime("%Y-%m-%d-%H:%M:%S"));
    if (arguments.size() != 1 || !IsVersionArgument(arguments[0])) {
        prompt_.ShowMessage(UpdaterMessage(IDS_BAD_ARGUMENT));
        // The exit code is the same on both paths, so a caller cannot tell success from failure by
        // it.
        return UPDATER_EXIT_CODE;
    }
    versionArgument_ = arguments[0];
    RunUpdate();
    log_.Write("---- end ----");
    return UPDATER_EXIT_CODE;
}

// Tries again until an attempt reports END_ENDED or END_ATTEMPTS is reached; otherwise the last
// attempt's result counts.
int CZRv2ClientUpDaterDlg::EndProgram(const std::string& name) {
    int result = END_NOT_RUNNING;
    for (int attempt = 0; attempt < END_ATTEMPTS; ++attempt) {
        result = EndProcessByName(name, prompt_);
        if (result == END_ENDED) break;
    }
    return result;
}

void CZRv2ClientUpDaterDlg::RunUpdate() {
    log_.Write("config file path is " + installFolder_);
    UpdateConfig config;
    try {
        ReadUpdateConfig(installFolder_, config, prompt_);
    } catch (const CConfigException&) {
        // No thread runs yet, so this return has nothing to stop or join.
        return;
    }
    std::string url = Is64BitSystem() ? config.msi64bitUrl : config.msi32bitUrl;
    log_.Write("msi URL is " + url);
    std::string package = CUpDate::WorkFolderPath() + PackageName(url);

    // The thread uses the dialog by reference, so the dialog must outlive it; the join below sees
    // to that.
    CProgressDialog dialog(terminal_);
    std::thread progressThread;
    try {
        progressThread = std::thread([&] { ProgressThread(progress_, dialog, ProgressSleep); });
    } catch (const std::system_error& e) {
        prompt_.ShowMessage(UpdaterMessage(IDS_THREAD_FAILED) + std::to_string(e.code().value()));
        return;
    }

    // Each failing branch must call this, or the progress thread goes on polling and the join does
    // not return.
    auto fail = [&] { progress_.stopWindow = 1; };
    std::string backup;
    log_.Write("DownloadFile Start");
    // The download comes first, so its failure leaves the programs running and the installation
    // untouched.
    if (!DownloadPackage(url, package, config.userAgent)) {
        fail();
        ::unlink(package.c_str());
    } else if (EndProgram(CLIENT_PROGRAM) == END_FAILED || EndProgram(SERVICE_PROGRAM) == END_FAILED) {
        // A program that is not running is no obstacle; only END_FAILED gives up, still before any
        // installed file changes.
        fail();
        ::unlink(package.c_str());
    } else {
        backup = qv::platform::JoinPath(qv::platform::ProgramFilesDir(),
                                        LocalTime("%Y%m%d%H%M%S") + BACKUP_SUFFIX);
        log_.Write("Backup Folder is " + backup);
        // The backup is a new folder beside the installation, never inside it.
        bool fresh = !Exists(backup) && !IsInside(backup, installFolder_);
        if (!fresh || !CopyFolder(backup, installFolder_, prompt_)) {
            if (!fresh) prompt_.ShowMessage(UpdaterMessage(IDS_BACKUP_CREATE_FAILED) + "183");
            fail();
            // Only a folder this run has made is deleted; one that was there before belongs to
            // something else.
            if (fresh) DeleteFolder(backup);
            ::unlink(package.c_str());
        } else if (!UnzipPackage(package, installFolder_, prompt_) ||
                   !WriteVersionInfo(installFolder_ + VERSION_FILE, versionArgument_, prompt_)) {
            // From here on the installation may be partly overwritten, so it is put back from the
            // backup. The version is written only after every entry is unpacked.
            fail();
            Restore(backup, package);
        } else {
            // Set only after the version file is written; it lets ProgressThread show 100 and end.
            progress_.updateSucceeded = 1;
            DeleteFolder(backup);
            log_.Write("Update Success!");
        }
    }
    CUpDate::DestroyUpDater();
    // OnUpDateEvent uses this pointer without checking it, so no event may arrive after this
    // point.
    updateJob_ = nullptr;
    // Joined before the question below, so the bar is finished when the user is asked.
    progressThread.join();

    if (progress_.updateSucceeded.load() == 1) {
        if (prompt_.AskYesNo(UpdaterMessage(IDS_ASK_RESTART))) {
            // A client that does not start brings only a message; the update still stands.
            if (StartClient(installFolder_ + CLIENT_PROGRAM))
                log_.Write("Start Quvo Client Success!");
            else
                prompt_.ShowMessage(UpdaterMessage(IDS_RESTART_FAILED));
        }
        return;
    }
    log_.Write("Update Failed!");
}

// The backup is deleted only when the mirroring has fully succeeded. Otherwise it may be the one
// complete copy left, so it stays and its path is logged. The package goes in both cases.
void CZRv2ClientUpDaterDlg::Restore(const std::string& backup, const std::string& package) {
    if (MirrorFolder(installFolder_, backup, prompt_))
        DeleteFolder(backup);
    else
        log_.Write("Restore Failed! Backup Folder is kept: " + backup);
    ::unlink(package.c_str());
}

bool CZRv2ClientUpDaterDlg::DownloadPackage(const std::string& url, const std::string& path,
                                            const std::string& userAgent) {
    // The pointer and the callback are set before Start, because OnUpDateEvent reads updateJob_ to
    // get sizes and failure codes.
    updateJob_ = CUpDate::CreateUpDater("", "", "");
    updateJob_->Initialize();
    updateJob_->SetCallback(&CZRv2ClientUpDaterDlg::OnUpDateEvent, this);
    updateJob_->Start();
    updateJob_->Download(url, path, userAgent);
    updateJob_->RaiseResult();
    // OnUpDateEvent sets this flag, so it is read only after RaiseResult.
    if (!downloadError_) return true;
    std::string text = downloadErrorText_;
    if (text.empty())
        text = UpdaterMessage(IDS_DOWNLOAD_FAILED) +
               (downloadErrorCode_ == 0 ? std::string("-999") : std::to_string(downloadErrorCode_));
    prompt_.ShowMessage(text);
    return false;
}

// user must be the dialog given to SetCallback, since it is cast back unchecked.
void CZRv2ClientUpDaterDlg::OnUpDateEvent(CUpDate::UpDateCode code, void* user) {
    auto* self = static_cast<CZRv2ClientUpDaterDlg*>(user);
    CUpDate* job = self->updateJob_;
    UpdateProgressState& progress = self->progress_;
    switch (code) {
        case CUpDate::SIZE_KNOWN:
            self->totalSize_ = job->Total();
            progress.totalBytes = job->Total();
            break;
        case CUpDate::PROGRESS: {
            uint64_t received = job->Received();
            progress.receivedBytes = received;
            progress.downloadState = UpdateProgressState::DOWNLOAD_RUNNING;
            // An unknown size would divide by zero, so percent then stays as it is. 300 of 1200
            // bytes give 30000 / 1200 = 25; more bytes than announced are held at 100.
            if (self->totalSize_ != 0)
                progress.percent =
                    static_cast<int>(std::min<uint64_t>(received * 100 / self->totalSize_, 100));
            break;
        }
        case CUpDate::DOWNLOAD_COMPLETE:
            if (self->totalSize_ != 0) {
                // Equal to the total, this still satisfies ProgressThread's loop condition, and
                // the loop ends on the state set below.
                progress.receivedBytes = self->totalSize_;
                progress.percent = 100;
            }
            progress.downloadState = UpdateProgressState::DOWNLOAD_COMPLETE;
            std::this_thread::sleep_for(CUpDate::POLL_INTERVAL);
            break;
        case CUpDate::CLIENT_FAILURE:
        // Both kinds of failure are handled alike; the job's failure code selects the text.
        case CUpDate::HTTP_FAILURE:
            self->downloadError_ = true;
            self->SetDownloadError(job->FailureCode());
            self->downloadErrorDetail_ = job->FailureDetail();
            break;
    }
}

void CZRv2ClientUpDaterDlg::SetDownloadError(int failureCode) {
    struct Mapping {
        int failure, code, message;
    };
    // Each row gives the job's failure code, the code stored here and the message. Failure 13, for
    // example, stores 10 and the text of message 104.
    static constexpr Mapping kMappings[] = {
        {11, 9, IDS_DOWNLOAD_BAD_ADDRESS},
        {13, 10, IDS_DOWNLOAD_FILE_FAILED},
        {14, 12, IDS_DOWNLOAD_PROXY_AUTH},
        {15, 13, IDS_DOWNLOAD_CLIENT_FAILED},
    };
    // Defaults for a failure without a row, overwritten by a match. This 14 is a stored code,
    // unlike the failure 14 in the table, which stores 12.
    downloadErrorCode_ = 14;
    downloadErrorText_ = UpdaterMessage(IDS_DOWNLOAD_UNKNOWN);
    for (const Mapping& m : kMappings) {
        if (m.failure == failureCode) {
            downloadErrorCode_ = m.code;
            downloadErrorText_ = UpdaterMessage(m.message);
        }
    }
}

}  // namespace Kvor::ZR::UpDate
