#pragma once

#include <string>

namespace Kvor::ZR::UpDate {

class CUpdaterPrompt;

inline constexpr int END_NOT_RUNNING = 0;
inline constexpr int END_ENDED = 1;
inline constexpr int END_FAILED = 2;

// Ends every process whose program has exactly this name (this process aside): one that
// systemd runs as a service is stopped through systemd, so that it is not started again
// under the update; any other is asked to end and killed after three seconds. A process
// that cannot be ended shows message 112 with the error number.
int EndProcessByName(const std::string& name, CUpdaterPrompt& prompt);

// Starts the program again as the user who ran the updater, never for root's sake.
bool StartClient(const std::string& path);

}  // namespace Kvor::ZR::UpDate
