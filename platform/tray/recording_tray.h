#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/tray/tray_host.h"

namespace qv::platform {

// A tray for tests: it keeps every operation and the icons' state, fails operations
// on request (a desktop that times out), and plays the person's mouse and menu.
class RecordingTray : public TrayHost {
public:
    struct Operation {
        TrayOperation operation;
        TrayIconData data;
    };
    struct Icon {
        WindowHandle window = kNoWindow;
        uint32_t callbackMessage = 0;
        std::optional<TrayImage> image;
        std::string tooltip;
        std::optional<TrayBalloon> balloon;  // the last balloon shown, if not taken away
    };

    // The next `count` operations of that kind fail with `error` and change nothing.
    void FailNext(TrayOperation operation, Error error, int count = 1);

    std::vector<Operation> Operations() const;
    std::optional<Icon> IconState(uint32_t id) const;
    std::optional<TrayMenu> LastMenu() const;

    // Posts the callback of an icon that is there, as the person's mouse would.
    Status Mouse(uint32_t id, uint32_t mouseMessage);
    // Chooses an item of the last menu shown: kInvalidParameter for an item that is
    // not in it or greyed; the menu is gone afterwards either way.
    Status Choose(uint32_t command);

    Status Notify(TrayOperation operation, const TrayIconData& data) override;
    Status ShowMenu(WindowHandle window, uint32_t iconId, const TrayMenu& menu) override;

private:
    mutable std::mutex mutex_;
    std::vector<Operation> operations_;
    std::map<uint32_t, Icon> icons_;
    std::map<TrayOperation, std::pair<Error, int>> failures_;
    std::optional<TrayMenu> menu_;
    WindowHandle menuWindow_ = kNoWindow;
};

}  // namespace qv::platform
