#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/tray/tray_host.h"
#include "platform/ui/event_loop.h"

namespace qv::platform {

// The tray icon as a StatusNotifierItem on the session bus, which desktop panels show,
// with its menu over the dbusmenu interface and balloons as desktop notifications.
// Each icon has a bus connection of its own, registered with the
// StatusNotifierWatcher by its object path; deleting the icon closes the connection,
// which is how the watcher learns the item is gone. The connections are served on the
// event loop's thread, and every call here is made on that thread.
//
// What the panel asks turns into the icon's callbacks: Activate (a click) is a mouse
// move and a left double click, ContextMenu and the menu's AboutToShow are the right
// button's down and up. A menu shown from those callbacks becomes the layout that the
// panel then reads (AboutToShow answers once they have run); a clicked item arrives as
// kCommand.
class StatusNotifierTray : public TrayHost {
public:
    struct Options {
        std::string busAddress;  // empty: the user's session bus
        // How long Add waits for the watcher; past it, or with no watcher yet on the
        // bus (a panel that is still starting), Add fails with kTimeout.
        std::chrono::milliseconds registerTimeout = std::chrono::seconds(4);
        std::string title = "Quvonet";
    };

    StatusNotifierTray(EventLoop& loop, Options options);
    ~StatusNotifierTray() override;

    // Whether a StatusNotifierWatcher owns its name on that bus now.
    static bool WatcherPresent(const std::string& busAddress = {});

    Status Notify(TrayOperation operation, const TrayIconData& data) override;
    Status ShowMenu(WindowHandle window, uint32_t iconId, const TrayMenu& menu) override;

    struct Item;

private:
    Status Add(const TrayIconData& data);

    EventLoop& loop_;
    Options options_;
    std::map<uint32_t, std::unique_ptr<Item>> items_;
};

// A menu text with the system's '&' mnemonics in the dbusmenu form ('_').
std::string DbusMenuLabel(std::string_view text);

}  // namespace qv::platform
