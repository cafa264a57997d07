/*
 * Runs the support commands of the tray menu, each returning whether it was done, cancelled or
 * failed. The two commands that write a file first ask for its path through AskTarget, and a
 * cancelled dialog ends them before anything is copied or started. The log copy runs in this
 * process through CopyWholeFile, while the report tool and the browser are started detached
 * through StartAsCurrentUser, so success there means only that the program was started. The setup
 * given at construction supplies the folders, the prompt and the log writer to all of them.
 */
#include "app/support_commands/support_commands.h"

#include <array>
#include <chrono>

#include "common/config_zr_client_server_info.h"
#include "common/log_output.h"
#include "common/resource_module.h"
#include "platform/base/file.h"
#include "platform/base/named_mutex.h"
#include "platform/base/paths.h"
#include "platform/inet/inet_request.h"
#include "platform/process/process.h"

using namespace qv::platform;

namespace {

// The program's own texts, for when no language resource library is loaded.
constexpr const char* kOwnSupportToolFailed = "サポートツールを起動出来ませんでした。";
constexpr const char* kOwnLogSaveFailed = "ログファイルを保存出来ませんでした。";
constexpr const char* kOwnSupportToolSuccess = "SCAPP:{CZr32ScaDlg::OnSupport} SupportTool success";

// The arguments must follow the placeholders in order: error number, source path, target path.
constexpr const char* kLogCopyFailed =
    "SCAPP:{CZr32ScaDlg::OnSaveLogFile} [E%08x]CZr32ScaDlg::OnSaveLogFile copy of %s to %s failed";
constexpr const char* kLogSupportFailed =
    "SCAPP:{CZr32ScaDlg::OnSupport} [E%08x]CZr32ScaDlg::OnSupport %s could not be started";
constexpr const char* kLogEnvCheckRefused =
    "SCAPP:{CZr32ScaDlg::OnEnvCheck} CZr32ScaDlg::OnEnvCheck not an http or https URL, not opened: %s";
constexpr const char* kLogEnvCheckFailed =
    "SCAPP:{CZr32ScaDlg::OnEnvCheck} [E%08x]CZr32ScaDlg::OnEnvCheck %s could not be started";

// How long the copy waits for a line being written to the log by another program.
constexpr std::chrono::milliseconds kLogMutexWait{10000};
// Bytes asked for per read, 65536; CopyWholeFile keeps a buffer of this size on its stack.
constexpr size_t kCopyChunk = size_t{64} * 1024;

// Nothing is started when the current user cannot be determined; the caller then gets kNotFound
// and handles it like any other failed start.
Status StartAsCurrentUser(const std::vector<std::string>& argv) {
    std::optional<RunAs> user = CurrentUser();
    if (!user) return Error{win32::kNotFound};
    auto started = StartDetached(argv, *user);
    if (!started) return started.error();
    return {};
}

}  // namespace

Status CopyWholeFile(const std::string& from, const std::string& to) {
    auto source = File::OpenRead(from);
    if (!source) return source.error();
    // The source is opened first, so a missing source ends the copy before a writer for the target
    // exists.
    auto target = AtomicFileWriter::Create(to);
    if (!target) return target.error();
    std::array<char, kCopyChunk> buffer{};
    uint64_t offset = 0;
    // Reads until a read gives 0 bytes instead of asking for the size beforehand, so the copy goes
    // to whatever end the file has by then. With full reads, a file of 150000 bytes is read at
    // offsets 0, 65536 and 131072, the last giving 18928 bytes, and the read at 150000 ends the
    // loop.
    for (;;) {
        auto n = source->ReadAt(offset, buffer);
        if (!n) return n.error();
        if (*n == 0) break;
        if (Status written = target->Write(std::string_view(buffer.data(), *n)); !written) return written;
        offset += *n;
    }
    // The target takes its new content only here; every failure above returns before the commit
    // and so leaves an existing target as it was.
    return target->Commit();
}

CSupportCommands::CSupportCommands(SupportCommandSetup setup) : setup_(std::move(setup)) {}

UserPrompt& CSupportCommands::Prompt() const {
    if (!setup_.prompt) return *CurrentUserPrompt();
    return *setup_.prompt;
}

std::optional<std::string> CSupportCommands::AskTarget(const char* fileName, const char* extension,
                                                       FileFilter filter) const {
    SaveAsRequest request;
    request.folder = setup_.desktopFolder;
    request.fileName = fileName;
    request.defaultExtension = extension;
    // The command's own filter stands first, and the second entry lets the user see files of every
    // kind.
    request.filters = {std::move(filter), {"*.*", "*.*"}};
    request.owner = setup_.owner;
    std::optional<std::string> chosen = Prompt().AskSaveAs(request);
    // An empty path counts as a cancelled dialog, so the commands never go on with an empty
    // target.
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen;
}

// The text comes from the language resources when they have the string, else from the caller's own
// text. The box has only an OK button, so its answer is dropped.
void CSupportCommands::ShowError(uint32_t id, const char* ownText) const {
    BoxRequest box{LoadResString(id).value_or(ownText), setup_.caption, BoxButtons::kOk,
                   BoxIcon::kExclamation, setup_.owner};
    (void)Prompt().ShowBox(box);
}

SupportCommandResult CSupportCommands::SaveLogFile() {
    std::optional<std::string> chosen = AskTarget(SUPPORT_LOG_FILE_NAME, "log", {"logfile(*.log)", "*.log"});
    if (!chosen) return SupportCommandResult::kCancelled;

    std::string logPath = setup_.log ? setup_.log->GetLogPath() : std::string();
    // Starting out as an error sends a missing log writer or an empty log path into the failure
    // branch below without a copy being tried.
    Status copied = Error{win32::kFileNotFound};
    if (!logPath.empty()) {
        // Other programs append to the same log under this mutex: the copy holds it so
        // that it never ends inside a line. A holder that does not let go within the
        // wait does not stop the copy.
        NamedMutex mutex(LOG_MUTEX_NAME);
        // The result is not checked, since the copy goes ahead without the mutex too. The variable
        // must stay in this block with the copy, and the block ends before the error box, so the
        // mutex is not held while the box waits for the user.
        auto lock = mutex.Acquire(kLogMutexWait);
        copied = CopyWholeFile(logPath, *chosen);
    }
    if (!copied) {
        LogFatal(setup_.log, LOG_CAT_CLIENT, kLogCopyFailed, FoldWin32(copied.error().win32), logPath,
                 *chosen);
        ShowError(IDS_LOG_SAVE_FAILED, kOwnLogSaveFailed);
        return SupportCommandResult::kFailed;
    }
    return SupportCommandResult::kDone;
}

SupportCommandResult CSupportCommands::SaveSupportReport() {
    std::optional<std::string> chosen =
        AskTarget(SUPPORT_REPORT_FILE_NAME, "txt", {"Text Files(*.txt)", "*.txt"});
    if (!chosen) return SupportCommandResult::kCancelled;

    std::string tool = JoinPath(setup_.programFolder, SUPPORT_TOOL_PROGRAM);
    // The report file comes before the program folder. Each is an argument of its own, so spaces
    // in a path need no quoting.
    Status started = StartAsCurrentUser({tool, *chosen, setup_.programFolder});
    if (!started) {
        LogFatal(setup_.log, LOG_CAT_CLIENT, kLogSupportFailed, FoldWin32(started.error().win32), tool);
        ShowError(IDS_SUPPORT_TOOL_FAILED, kOwnSupportToolFailed);
        return SupportCommandResult::kFailed;
    }
    if (setup_.log) {
        std::string text = LoadResString(MSG_SCAPP_SUPPORT_TOOL_SUCCESS).value_or(kOwnSupportToolSuccess);
        setup_.log->Entry(CLogOutput::Channel::kNormal, LOG_LEVEL_INFO, LOG_CAT_CLIENT,
                          static_cast<int32_t>(MSG_SCAPP_SUPPORT_TOOL_SUCCESS), text.c_str(), {});
    }
    return SupportCommandResult::kDone;
}

SupportCommandResult CSupportCommands::OpenEnvCheckPage(const std::string& configuredUrl) {
    std::string url = configuredUrl.empty() ? CLIENT_DEFAULT_ENVCHECKTOOL : configuredUrl;
    // The address comes from a configuration file: anything but a web page's address
    // (a local file, another program's scheme, an option for the opener) stays closed.
    std::optional<InetUrl> split = SplitInetUrl(url);
    if (!split) {
        LogWarn(setup_.log, LOG_CAT_CLIENT, kLogEnvCheckRefused, url);
        return SupportCommandResult::kFailed;
    }
    // The split above serves only as a yes or no; the opener gets the URL as it was given, not one
    // put together again from its parts.
    Status started = StartAsCurrentUser({setup_.browserOpener, url});
    if (!started) {
        LogFatal(setup_.log, LOG_CAT_CLIENT, kLogEnvCheckFailed, FoldWin32(started.error().win32),
                 setup_.browserOpener);
        return SupportCommandResult::kFailed;
    }
    return SupportCommandResult::kDone;
}
