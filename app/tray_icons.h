#pragma once

#include <cstdint>
#include <optional>

#include "platform/tray/tray_host.h"

// The tray icons the program carries itself: 134 (not connected), 135 (connected) and
// the connecting animation from 149 on. Each is drawn at the size desktop panels use.
inline constexpr int TRAY_ICON_SIZE = 22;
inline constexpr uint32_t TRAY_ANIMATION_FRAMES = 8;

// The icon of that number, or none when the program has no such icon.
std::optional<qv::platform::TrayImage> LoadTrayIcon(uint32_t id);
