#pragma once

#include <cstdint>
#include <string_view>

namespace qv::platform {

// A window is a number in the process's window table (see event_loop.h); 0 is none.
// Handles are never reused, so a stale handle finds nothing instead of another window.
using WindowHandle = std::uintptr_t;
inline constexpr WindowHandle kNoWindow = 0;

// One message to a window: the numbers are those the system's code was written with.
struct WindowMessage {
    WindowHandle window = kNoWindow;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// The message numbers the programs and the layers exchange. Their values are the
// ones the system's code uses (user messages count up from kUser, registered ones
// from kFirstRegistered), so a number that crosses a layer keeps its meaning.
namespace ui_message {
inline constexpr uint32_t kNull = 0x0000;
inline constexpr uint32_t kDestroy = 0x0002;
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kQuit = 0x0012;
inline constexpr uint32_t kCommand = 0x0111;
inline constexpr uint32_t kSysCommand = 0x0112;
inline constexpr uint32_t kTimer = 0x0113;
inline constexpr uint32_t kMouseMove = 0x0200;
inline constexpr uint32_t kLeftButtonDown = 0x0201;
inline constexpr uint32_t kLeftButtonUp = 0x0202;
inline constexpr uint32_t kLeftButtonDoubleClick = 0x0203;
inline constexpr uint32_t kRightButtonDown = 0x0204;
inline constexpr uint32_t kRightButtonUp = 0x0205;
inline constexpr uint32_t kUser = 0x0400;
inline constexpr uint32_t kFirstRegistered = 0xC000;
inline constexpr uint32_t kLastRegistered = 0xFFFF;
}  // namespace ui_message

// The process-wide number of a message name, the same for every caller that names
// it (names compare without regard to ASCII letter case), from 0xC000 upwards.
// 0 for an empty name or when all 16384 numbers are taken.
uint32_t RegisterMessageName(std::string_view name);

}  // namespace qv::platform
