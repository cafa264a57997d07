#pragma once

#include <span>

namespace qv::platform {

// Fills the buffer from the kernel's cryptographic random source; false when it cannot.
bool FillRandom(std::span<unsigned char> buffer);

}  // namespace qv::platform
