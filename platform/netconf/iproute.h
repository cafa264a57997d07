#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/process/process.h"

namespace qv::platform {

// The system's programs the translators run, found in their fixed folders only (never
// searched for in PATH); empty when missing.
std::string IpProgram();
std::string BusyboxProgram();
std::string ResolvectlProgram();

// How long one iproute2 or resolvectl run may take before it is killed.
inline constexpr std::chrono::seconds kSystemToolLimit{20};

// Runs `ip` with these arguments (after the program name); its messages go where the
// output mode says. kFileNotFound without iproute2; kGenFailure when it fails.
Status RunIp(const std::vector<std::string>& args, ChildOutput output = ChildOutput::kInherit);

// Runs a system program by its full path with a bounded wait; the same errors.
Status RunSystemTool(const std::vector<std::string>& argv, ChildOutput output = ChildOutput::kInherit);

}  // namespace qv::platform
