/*
 * Turns four message names into numbers during static initialization, so static initializers of
 * other source files must not rely on them.
 */
#include "app/sca_messages.h"

#include "platform/ui/window_message.h"

using qv::platform::RegisterMessageName;

const uint32_t g_uTaskbarIconMessage = RegisterMessageName("TaskbarIconMessage");
const uint32_t g_uScaLibraryMessage = RegisterMessageName("ScaLibraryMessage");
const uint32_t g_uScaStatusMessage = RegisterMessageName("ScaStatusMessage");
const uint32_t g_uScaUpdateMessage = RegisterMessageName("ScaUpdateMessage");
