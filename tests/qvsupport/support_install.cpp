/*
 * Builds a throwaway installation from the programs of the build tree and runs programs with their
 * output captured in files. The constructor fills the folder through Install, and a test may add
 * files with Write before it calls RunProgram. InOrder then checks the captured text.
 */
#include "tests/qvsupport/support_install.h"

#include <filesystem>

#include "platform/process/process.h"
#include "tests/support/build_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace supporttest {

// folder_ is built from folders_, so folders_ has to stay declared first in the class.
SupportInstall::SupportInstall(const InstallOptions& options) : folder_(folders_.root() + "/Quvo%s%n%d") {
    fs::create_directories(folder_);
    Install(qvtest::build::kQvsupportPath, "qvsupport");
    Install(qvtest::build::kQvservicePath, "qvservice");
    Install(qvtest::build::kQvdrvhostPath, "qvdrvhost");
    Install(qvtest::build::kNicflipPath, "Nicflip");
    if (options.languages) {
        for (const char* language : {"1033", "1041"})
            Install(std::string(qvtest::build::kProgramDir) + "/" + language, language);
    }
}

void SupportInstall::Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories(fs::path(Sub(name)).parent_path());
    qvtest::WriteFileBytes(Sub(name), bytes);
}

void SupportInstall::Install(const std::string& from, const std::string& name) const {
    // Hard links where the file system allows: sanitizer builds are large.
    std::error_code linked;
    // A hard link shares its content with the built file, so a test must not write into an
    // installed program. The error_code form reports failure instead of throwing, for example
    // across file systems.
    fs::copy(from, Sub(name), fs::copy_options::recursive | fs::copy_options::create_hard_links, linked);
    if (!linked) return;
    // A failed attempt may have left part of a folder behind, which would make the plain copy
    // fail.
    fs::remove_all(Sub(name));
    fs::copy(from, Sub(name), fs::copy_options::recursive);
}

RunResult RunProgram(const std::vector<std::string>& argv) {
    qvtest::TempDir streams;
    // "sh" becomes $0, the stream files $1 and $2. After the shift, "$@" is argv unchanged, and
    // exec replaces the shell, so the exit code is the program's own.
    std::vector<std::string> shell{"/bin/sh",
                                   "-c",
                                   "out=$1; err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"",
                                   "sh",
                                   streams.Sub("out"),
                                   streams.Sub("err")};
    shell.insert(shell.end(), argv.begin(), argv.end());
    RunResult result;
    auto exit = qv::platform::RunProcess(shell, 300s);
    if (exit.ok() && exit->exited) result.exitCode = exit->code;
    result.out = qvtest::ReadFileBytes(streams.Sub("out"));
    result.err = qvtest::ReadFileBytes(streams.Sub("err"));
    return result;
}

bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        // The search resumes behind the previous match, so parts can't overlap: "ab" doesn't
        // contain {"ab", "b"}.
        at = text.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
    }
    return true;
}

}  // namespace supporttest
