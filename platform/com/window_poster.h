#pragma once

#include <cstdint>
#include <functional>

namespace qv::platform::com {

// The program's user-interface windows as in-process servers reach them. A server is a
// library of its own, with its own copy of whatever it links statically; this shared
// runtime is the one place both see. The program that runs the event loop gives the way
// to post to its windows once at start; servers post through it. Without one, no window
// exists and every post fails.
using WindowPoster =
    std::function<bool(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

void SetWindowPoster(WindowPoster poster);
// False when there is no poster or no such window (any more).
bool PostWindowMessage(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace qv::platform::com
