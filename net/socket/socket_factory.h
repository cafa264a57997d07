#pragma once

#include <memory>

#include "net/socket/socket_interface.h"

namespace Kvor::Net {

// A new socket: a TLS one when useSSL is set, else a plain one. The caller owns it.
std::unique_ptr<CSocketInterface> CreateSocket(bool useSSL);

}  // namespace Kvor::Net
