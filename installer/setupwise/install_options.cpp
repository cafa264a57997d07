/*
 * Decides from the option file whether the install report is sent; anything short of a clear "off"
 * leaves it on.
 */
#include "installer/setupwise/install_options.h"

#include "platform/base/file.h"
#include "platform/base/paths.h"

namespace {

// More than any first line of the file needs.
constexpr size_t MAX_OPTION_FILE_BYTES = 64 * 1024;

}  // namespace

bool InstallReportEnabledBy(std::string_view optionFileText) {
    // Without a line break the whole text is the line.
    std::string_view line = optionFileText.substr(0, optionFileText.find_first_of("\r\n"));
    if (line.find("InstallReport") == std::string_view::npos) return true;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    // The search respects case and starts at the "=": "InstallReport=off" turns the report off,
    // "InstallReport=Off" does not.
    return line.substr(equals).find("off") == std::string_view::npos;
}

bool InstallReportEnabled(const std::string& folder) {
    auto text = qv::platform::ReadWholeFile(qv::platform::JoinPath(folder, INSTALL_OPTION_FILE),
                                            MAX_OPTION_FILE_BYTES);
    if (!text) return true;
    return InstallReportEnabledBy(*text);
}
