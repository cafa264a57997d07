/*
 * Writes the diagnostic report section by section through one CSupportOutput, which must outlive
 * the report object. Component versions go through PrintFileVersion, whether the name comes from
 * the fixed list or from a numbered language folder. A file or process list that can't be read
 * leaves the system's message in its place, and the report goes on with the next item.
 */
#include "support/support_report.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/resource_dll.h"
#include "platform/base/error.h"
#include "platform/base/file.h"
#include "platform/base/paths.h"
#include "platform/process/process.h"
#include "platform/version/library_version.h"
#include "platform/version/version_record.h"
#include "support/connection_diagnostics.h"
#include "support/support_output.h"
#include "support/support_strings.h"

namespace {

// The installed components in the installation folder, in the order the report lists
// them; a null name stands for the language library of each language folder.
constexpr const char* COMPONENT_FILES[] = {
    "qvapp", "qvservice", "qvsupport", nullptr, "qvsc.so", "qvdrvhost", "Nicflip", "Runwell",
};

using qv::platform::SystemLibrary;
constexpr SystemLibrary SYSTEM_LIBRARIES[] = {
    SystemLibrary::kC,    SystemLibrary::kSsl,     SystemLibrary::kCrypto,
    SystemLibrary::kCurl, SystemLibrary::kXercesC, SystemLibrary::kZlib,
};

// False on every stat failure, not just a missing file, so a path that can't be reached is also
// left out of the report.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A folder name as the C runtime reads a number: blanks, a sign and the leading digits
// ("17a" reads as 17, "+0" as 0); only a number above 0 names a language.
bool ReadsAsLanguageNumber(const std::string& name) { return std::strtol(name.c_str(), nullptr, 10) > 0; }

}  // namespace

CSupportReport::CSupportReport(CSupportOutput& output, std::string installFolder)
    : output_(output), installFolder_(std::move(installFolder)) {}

void CSupportReport::Write() {
    output_.PrintHeader(IDS_SUPPORT_SYSTEM);
    PrintSystemInformation();
    output_.PrintHeader(IDS_SUPPORT_COMPONENTS);
    PrintComponentVersions();
    output_.PrintHeader(IDS_SUPPORT_LIBRARIES);
    PrintLibraryVersions();
    {
        // No header is printed here for these parts, and the diagnostics object is gone before the
        // process list starts.
        CConnectionDiagnostics diagnostics(output_, installFolder_);
        diagnostics.PrintInterfaceConfig();
        diagnostics.PrintRouteTable();
        diagnostics.RunConnectionTests();
    }
    output_.PrintHeader(IDS_SUPPORT_PROCESSES);
    PrintProcessList();
}

void CSupportReport::PrintSystemInformation() {
    for (const SupportCommand& command : SUPPORT_SYSTEM_COMMANDS) output_.RunCommand(command);
}

void CSupportReport::PrintComponentVersions() {
    for (const char* name : COMPONENT_FILES) {
        if (name)
            PrintFileVersion(qv::platform::JoinPath(installFolder_, name));
        else
            PrintLanguageLibraryVersions();
    }
}

void CSupportReport::PrintLanguageLibraryVersions() {
    // With the error code, a folder that can't be listed ends the loop instead of throwing.
    std::error_code ec;
    // The folder listing's own order.
    for (std::filesystem::directory_iterator it(installFolder_, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Only the name is tested, not whether it is a folder: a plain file "1033" passes, but no
        // library exists beneath it, so PrintFileVersion prints nothing.
        if (!ReadsAsLanguageNumber(name)) continue;
        PrintFileVersion(
            qv::platform::JoinPath(qv::platform::JoinPath(installFolder_, name), RESOURCE_DLL_NAME));
    }
}

void CSupportReport::PrintFileVersion(const std::string& path) {
    if (!Exists(path)) return;
    // The line is left open here; the version or the system's message, which begins with a space,
    // completes it, as in "/opt/qvapp[1,2,3,4]".
    output_.PrintText("%s", path);
    // Opened only to tell an unreadable file, reported with its own error, from one without a
    // version record; the record is read by path.
    auto file = qv::platform::File::OpenRead(path);
    if (!file.ok()) {
        output_.PrintSystemError(file.error().win32);
        return;
    }
    auto record = qv::platform::ReadVersionRecord(path);
    if (!record) {
        output_.PrintSystemError(qv::platform::win32::kResourceTypeNotFound);
        return;
    }
    const auto& v = record->fileVersion;
    output_.PrintText("[%d,%d,%d,%d]\n", v[0], v[1], v[2], v[3]);
}

void CSupportReport::PrintLibraryVersions() {
    for (SystemLibrary library : SYSTEM_LIBRARIES) {
        qv::platform::LibraryVersion version = qv::platform::GetLibraryVersion(library);
        output_.PrintText("%s", version.name);
        output_.PrintText("(%s)\n", version.version);
    }
}

void CSupportReport::PrintProcessList() {
    auto processes = qv::platform::ListProcessImages();
    // A successful but empty listing has no error to read, so it is reported as not found.
    if (!processes.ok() || processes->empty()) {
        output_.PrintSystemError(processes.ok() ? qv::platform::win32::kNotFound : processes.error().win32);
        return;
    }
    for (const qv::platform::ProcessImage& process : *processes) {
        output_.PrintText("[%d]", process.pid);
        output_.PrintText("%s\n", process.path);
    }
}
