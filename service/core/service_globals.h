#pragma once

#include <array>
#include <mutex>
#include <string>

// The process-wide values that the parts of the service share.

inline constexpr const char* SERVICE_NAME = "zr32service";
inline constexpr const char* CONSOLE_MODE_MUTEX = "zr32service_cmdmode";
inline constexpr const char* ALREADY_RUNNING_TEXT = "Already ZR32service.exe is running\n";

// Indexed by a session's disconnect reason.
inline constexpr std::array<const char*, 7> DISCONNECT_REASON_NAMES = {
    "NORMAL", "DISABLE", "AUTHERROR", "CONNECTERR", "SERVER", "LINK_DISC", ""};

// The configuration folder: the program's folder, or the service's first start
// parameter. Set once at start-up, before any service thread runs; it is also the
// common library's configuration folder (SetConfigFolder), where the documents live.
void SetServiceConfigFolder(const std::string& folder);
std::string GetServiceConfigFolder();

// The installation's identifier for the tunnel login, 32 hexadecimal digits; set by
// the service object's constructor.
void SetAntiOverlapString(const std::string& text);
std::string GetAntiOverlapString();

// Serialises the sessions' connect phases (broker, login, the adapter's set-up).
std::recursive_mutex& GlobalCriticalSection();
