#pragma once

#include "common/log_output.h"

// The tray program's logger: the application's log writer, which the client library
// writes through as well. Null (nothing written) until the program sets it at start.
inline CLogOutput* g_pScaLog = nullptr;
