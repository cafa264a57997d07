#pragma once

// The notification-area icon, as one interface with several backends: the
// StatusNotifierItem on the session bus (status_notifier_tray.h), the tray page in the
// browser, and a recording backend for tests (recording_tray.h).
//
//   TrayIconData data{100, window, RegisterMessageName("TaskbarIconMessage")};
//   data.icon = image;
//   Status s = tray.Notify(TrayOperation::kAdd, data);   // kTimeout: try again later
//
// Mouse actions on the icon arrive at data.window as data.callbackMessage with wParam =
// the icon id and lParam = the mouse message (ui_message::kMouseMove,
// kLeftButtonDoubleClick, kRightButtonDown, kRightButtonUp, ...). A menu shown with
// ShowMenu hands the chosen item to its window as ui_message::kCommand, wParam = the
// item's command; greyed items cannot be chosen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/ui/window_message.h"

namespace qv::platform {

struct TrayImage {
    uint32_t resourceId = 0;  // the icon's number in the resource library
    std::string themeName;    // the desktop's icon name, when it has one
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;  // width * height pixels, 0xAARRGGBB, rows top down

    bool operator==(const TrayImage&) const = default;
};

struct TrayBalloon {
    std::string title;
    std::string text;  // an empty title and text take a balloon that is still shown away

    bool operator==(const TrayBalloon&) const = default;
};

// One operation's data; what is not given stays as it was.
struct TrayIconData {
    uint32_t id = 0;
    WindowHandle window = kNoWindow;
    uint32_t callbackMessage = 0;
    std::optional<TrayImage> icon;
    std::optional<std::string> tooltip;
    std::optional<TrayBalloon> balloon;
};

enum class TrayOperation { kAdd, kModify, kDelete };

struct TrayMenuItem {
    uint32_t command = 0;
    std::string text;
    bool greyed = false;
    bool separator = false;

    bool operator==(const TrayMenuItem&) const = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

class TrayHost {
public:
    virtual ~TrayHost() = default;

    // kTimeout (1460) when the desktop did not take the icon in time: the caller tries
    // again. Adding an id twice, or changing or deleting one that is not there, fails
    // with kInvalidParameter.
    virtual Status Notify(TrayOperation operation, const TrayIconData& data) = 0;

    // Shows the menu for an icon the person asked a menu of; the choice arrives later,
    // posted to `window` (see above). Returns at once.
    virtual Status ShowMenu(WindowHandle window, uint32_t iconId, const TrayMenu& menu) = 0;
};

}  // namespace qv::platform
