#pragma once

#include <cstdint>

// The user interface's registered window messages, registered once when the program
// loads: the tray icon's callback, the client library's event notification, the status
// window's refresh request, and one that is registered but never sent.
extern const uint32_t g_uTaskbarIconMessage;  // "TaskbarIconMessage"
extern const uint32_t g_uScaLibraryMessage;   // "ScaLibraryMessage"
extern const uint32_t g_uScaStatusMessage;    // "ScaStatusMessage"
extern const uint32_t g_uScaUpdateMessage;    // "ScaUpdateMessage"
