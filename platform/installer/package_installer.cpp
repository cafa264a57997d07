/*
 * Installs, removes and looks up packages by running dpkg's tools as child processes, and turns
 * the way they ended into Windows Installer result numbers. InstallProduct checks the file, its
 * fields, its architecture and whether the package is present before dpkg changes anything.
 * RemoveProduct and QueryProductState go from a product code through the product table to an
 * installed instance. The log settings sit in one object guarded by a mutex, so EnableInstallLog
 * has to come before the run it is to record. A run gathers its text in a RunLog, which reaches
 * the file only when the result is given.
 */
#include "platform/installer/package_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/installer/dpkg_text.h"
#include "platform/installer/product_table.h"
#include "platform/process/process.h"

namespace qv::platform {
namespace {

constexpr const char* kDpkg = "/usr/bin/dpkg";
constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr auto kQueryLimit = std::chrono::seconds(60);
// 16 << 20 is 16777216 bytes (16 MiB), the limit set for a child's captured output.
constexpr size_t kOutputLimit = 16 << 20;

// dpkg and the maintainer scripts it runs need the system's folders in their path,
// whatever path the caller had, and no question may wait for an answer.
const std::vector<std::string> kDpkgEnvironment = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "DEBIAN_FRONTEND=noninteractive",
};

struct Settings {
    std::mutex mutex;
    uint32_t uiLevel = kInstallUiDefault;
    std::string logPath;
    uint32_t logMode = 0;
    bool logAppend = false;
};

// The static is built on first use, which C++ makes thread-safe. Callers hold the mutex while they
// touch its fields.
Settings& Current() {
    static Settings settings;
    return settings;
}

struct Run {
    ProcessExit exit;
    std::string output;
};

// Nothing comes back when the process cannot be started or waited for. A dpkg that ran and failed
// still gives a Run, with the failure in its exit.
std::optional<Run> RunDpkgTool(const std::vector<std::string>& argv,
                               std::optional<std::chrono::milliseconds> limit) {
    ProcessOptions options;
    options.output = ChildOutput::kCaptureMerged;
    options.outputLimit = kOutputLimit;
    options.environment = kDpkgEnvironment;
    auto process = Process::Start(argv, options);
    if (!process) return std::nullopt;
    Run run;
    // Installing and purging pass no limit and wait until dpkg ends, since killing it halfway
    // could leave a package half configured.
    if (limit) {
        run.exit = process->WaitOrKill(*limit);
    } else {
        auto waited = process->Wait();
        if (!waited) return std::nullopt;
        run.exit = *waited;
    }
    run.output = process->Output();
    return run;
}

// Standard output alone: dpkg-query writes "no packages found" to standard error.
std::optional<std::string> Query(const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.output = ChildOutput::kCapture;
    options.outputLimit = kOutputLimit;
    options.environment = kDpkgEnvironment;
    std::string output;
    auto exit = RunProcess(argv, kQueryLimit, options, &output);
    // The exit code is not looked at, so callers judge by the text: a package that dpkg-query does
    // not know gives empty output and so no instances.
    if (!exit || exit->killed) return std::nullopt;
    return output;
}

// The result is a list because dpkg can hold one package name for several architectures at once.
std::vector<PackageStatus> Instances(const std::string& package) {
    auto output = Query({kDpkgQuery, "--show", "--showformat=" + std::string(kPackageStatusFormat), package});
    return output ? ParsePackageStatus(*output) : std::vector<PackageStatus>{};
}

std::string Now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "[%Y/%m/%d %H:%M:%S]", &local);
    return text;
}

// What one installation or removal writes to the log, written in one go at its end.
class RunLog {
public:
    // Copies the path and the append choice under the lock, so a later EnableInstallLog changes
    // the next run and not this one, and Write needs no lock.
    explicit RunLog(const std::string& action) {
        std::lock_guard lock(Current().mutex);
        path_ = Current().logPath;
        append_ = Current().logAppend;
        Line(action);
    }
    void Line(const std::string& text) { text_ += Now() + " " + text + "\n"; }
    void Output(const std::string& output) {
        text_ += output;
        // Closes an unfinished last line, so that the next time stamp starts a line of its own.
        if (!output.empty() && output.back() != '\n') text_ += "\n";
    }
    // Hands its argument back so that a return statement can end the log and give the result at
    // once. Call it once for a run, as each call writes the whole text gathered so far.
    uint32_t Result(uint32_t result) {
        Line("Result: " + std::to_string(result));
        Write();
        return result;
    }

private:
    void Write() const {
        if (path_.empty()) return;
        // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps
        // open from hanging on a FIFO that has no reader. Mode 0600 leaves a new file to its owner
        // alone.
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append_ ? O_APPEND : O_TRUNC);
        UniqueFd fd(::open(path_.c_str(), flags, 0600));
        struct stat st;
        // A log that cannot be written is given up silently; the result of the installation or
        // removal stays as it was.
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        size_t done = 0;
        // write may take only part of the text, so done moves on by what was taken, and an
        // interrupted call is repeated.
        while (done < text_.size()) {
            ssize_t n = ::write(fd.Get(), text_.data() + done, text_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    std::string path_;
    bool append_ = false;
    std::string text_;
};

// An exit code of 0 gives 0, any other exit code gives 1603, and an end without an exit, as by a
// signal, gives 1602.
uint32_t DpkgResult(const Run& run) {
    if (run.exit.Succeeded()) return msi::kSuccess;
    return run.exit.exited ? msi::kInstallFailure : msi::kUserExit;
}

bool HasFiles(const std::string& package) {
    for (const PackageStatus& instance : Instances(package))
        if (StatusHasFiles(instance.status)) return true;
    return false;
}

// The installed instance of a product's package built for the product's word size.
std::optional<PackageStatus> InstalledInstance(const ProductEntry& product) {
    // Both products share one package name, so the name alone cannot tell them apart: for the
    // 64-bit product a 32-bit instance is passed over even when its files are there.
    for (PackageStatus& instance : Instances(std::string(product.packageName)))
        if (StatusHasFiles(instance.status) && ArchitectureBits(instance.architecture) == product.bits)
            return std::move(instance);
    return std::nullopt;
}

}  // namespace

uint32_t SetInstallUiLevel(uint32_t level) {
    std::lock_guard lock(Current().mutex);
    return std::exchange(Current().uiLevel, level);
}

uint32_t InstallUiLevel() {
    std::lock_guard lock(Current().mutex);
    return Current().uiLevel;
}

uint32_t EnableInstallLog(uint32_t mode, const std::string& path, bool append) {
    std::lock_guard lock(Current().mutex);
    Current().logMode = mode;
    Current().logPath = path;
    Current().logAppend = append;
    return msi::kSuccess;
}

uint32_t InstallProduct(const std::string& packagePath) {
    RunLog log("Installing " + packagePath);
    struct stat st;
    if (packagePath.empty() || ::stat(packagePath.c_str(), &st) != 0)
        return log.Result(errno == EACCES ? msi::kPackageOpenFailed : msi::kFileNotFound);
    char resolved[PATH_MAX];
    // stat has followed links, so a link to a package file is accepted, while a folder or a device
    // ends here with 1619.
    if (!S_ISREG(st.st_mode) || !::realpath(packagePath.c_str(), resolved))
        return log.Result(msi::kPackageOpenFailed);
    // An absolute path: a name that starts with "-" is never read as an option.
    const std::string path = resolved;

    auto fieldsText = Query({kDpkgDeb, "--field", path, "Package", "Architecture", "Version"});
    // A file that dpkg-deb cannot read as a package yields no usable fields, which is how it is
    // recognised.
    auto fields = fieldsText ? ParsePackageFields(*fieldsText) : std::nullopt;
    if (!fields) return log.Result(msi::kPackageOpenFailed);
    log.Line("Package " + fields->package + " " + fields->version + " (" + fields->architecture + ")");

    auto native = Query({kDpkg, "--print-architecture"});
    auto foreign = Query({kDpkg, "--print-foreign-architectures"});
    // The native architecture is required, but a failed query for the foreign ones only counts as
    // having none.
    std::vector<std::string> nativeWords = native ? SplitWords(*native) : std::vector<std::string>{};
    if (nativeWords.empty()) return log.Result(msi::kInstallFailure);
    if (!ArchitectureFits(fields->architecture, nativeWords[0],
                          foreign ? SplitWords(*foreign) : std::vector<std::string>{}))
        return log.Result(msi::kPlatformUnsupported);
    // An instance of any architecture counts and the versions are not compared, so a newer package
    // over an installed one is answered with 1638 too.
    if (HasFiles(fields->package)) return log.Result(msi::kProductVersion);

    auto run = RunDpkgTool({kDpkg, "--install", path}, std::nullopt);
    if (!run) return log.Result(msi::kInstallFailure);
    log.Output(run->output);
    uint32_t result = DpkgResult(*run);
    if (result != msi::kSuccess) {
        // As a failed installation is rolled back, nothing of the package stays.
        log.Line("Removing what the failed installation left");
        // The name is qualified with the architecture so that the purge is aimed at this instance
        // and not at another of the same name.
        auto purge =
            RunDpkgTool({kDpkg, "--purge", fields->package + ":" + fields->architecture}, std::nullopt);
        // The purge only adds to the log; the caller still gets the result of the failed
        // installation.
        if (purge) log.Output(purge->output);
    }
    return log.Result(result);
}

uint32_t RemoveProduct(std::string_view productCode) {
    const ProductEntry* product = FindProduct(productCode);
    if (!product) {
        RunLog log("Removing an unknown product");
        return log.Result(msi::kUnknownProduct);
    }
    RunLog log("Removing " + std::string(product->productCode));
    // A known product whose package is missing, or is there only in the other word size, gives the
    // same 1605 as an unknown code.
    auto instance = InstalledInstance(*product);
    if (!instance) return log.Result(msi::kUnknownProduct);
    auto run =
        RunDpkgTool({kDpkg, "--purge", instance->package + ":" + instance->architecture}, std::nullopt);
    if (!run) return log.Result(msi::kInstallFailure);
    log.Output(run->output);
    return log.Result(DpkgResult(*run));
}

ProductState QueryProductState(std::string_view productCode) {
    const ProductEntry* product = FindProduct(productCode);
    if (!product) return ProductState::kUnknown;
    // Installed is judged by the same test that RemoveProduct uses, so the two agree on what can
    // be removed.
    return InstalledInstance(*product) ? ProductState::kInstalled : ProductState::kAbsent;
}

}  // namespace qv::platform
