// qvsupport [OUTPUT [FOLDER]]: writes the diagnostic report to the console, or to OUTPUT,
// for the installation in FOLDER (by default the program's own folder).

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "common/config_file.h"
#include "common/resource_module.h"
#include "platform/base/paths.h"
#include "support/support_language.h"
#include "support/support_output.h"
#include "support/support_report.h"
#include "support/support_strings.h"

namespace {

constexpr const char* PROGRESS_LINE =
    "正在输出技术支持信息，此过程可能持续几分钟，请稍候，完成后该窗口会自动关闭。\n";

void PrintUsage() {
    std::fputs(LoadResString(IDS_SUPPORT_USAGE).value_or("").c_str(), stderr);
    std::fflush(stderr);
}

// The folder of the running program, from the kernel's link to it, so that a program
// started through PATH finds its installation too.
std::optional<std::string> ProgramFolder() {
    std::string path = qv::platform::ProgramPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::fputs(PROGRESS_LINE, stdout);
    std::fflush(stdout);

    std::optional<std::string> outputFile;
    std::optional<std::string> folder;
    if (argc >= 2) outputFile = argv[1];
    if (argc >= 3)
        folder = argv[2];
    else
        folder = ProgramFolder();
    if (!folder) {
        PrintUsage();
        return 1;
    }

    SetResourceModule(LoadSupportResourceDll(*folder));
    if (outputFile && !std::freopen(outputFile->c_str(), "w", stdout)) {
        PrintUsage();
        return 1;
    }
    SetConfigFolder(*folder);

    CSupportOutput output(stdout);
    CSupportReport(output, *folder).Write();
    std::fclose(stdout);
    SetResourceModule(nullptr);
    return 0;
}
