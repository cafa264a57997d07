#pragma once

// The result codes live with the platform layer, which the client library's object
// runtime shares with the common library.
#include "platform/base/hresult.h"
