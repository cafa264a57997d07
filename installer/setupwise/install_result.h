#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The page the wizard shows after the package's installation, by its result: the
// finish page for 0, else the error page with a text key or "Error:N".
struct InstallResultPage {
    std::string page;
    std::optional<std::string> value;
    bool operator==(const InstallResultPage&) const = default;
};

InstallResultPage PageForInstallResult(uint32_t result);
