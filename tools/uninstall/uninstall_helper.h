#pragma once

#include <string>
#include <vector>

// The switch that only ends the programs and deletes the startup shortcut (compared with
// case); any other argument is the product code of the product to remove.
inline constexpr const char* UNINSTALL_SWITCH = "/Uninstall";

// qvhelper's run with its arguments (the program name first): ends the user interface
// and the service, deletes the startup shortcut and, given a product code, removes the
// product. Its exit code, always 0.
int RunUninstallHelper(const std::vector<std::string>& args);
