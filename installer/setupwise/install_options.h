#pragma once

#include <string>
#include <string_view>

// The option file beside the installer; only its first line counts.
inline constexpr const char* INSTALL_OPTION_FILE = "Installer.conf";

// Whether the install report is sent, by the option file's text: unless its first line
// holds "InstallReport" and, from its first "=" on, "off".
bool InstallReportEnabledBy(std::string_view optionFileText);

// The same for the option file in a folder; a missing file leaves the report on.
bool InstallReportEnabled(const std::string& folder);
