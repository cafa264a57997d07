/*
 * Keeps tray icons in memory and records operations, with one mutex guarding all of it. Notify and
 * ShowMenu change the state as a desktop would; Mouse and Choose read it and post messages back to
 * the window stored with the icon or menu. Tests inspect copies taken under the lock.
 */
#include "platform/tray/recording_tray.h"

#include <algorithm>

#include "platform/ui/event_loop.h"

namespace qv::platform {

void RecordingTray::FailNext(TrayOperation operation, Error error, int count) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier request for the same operation; a count of 0 cancels it.
    failures_[operation] = {error, count};
}

std::vector<RecordingTray::Operation> RecordingTray::Operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::optional<RecordingTray::Icon> RecordingTray::IconState(uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}

std::optional<TrayMenu> RecordingTray::LastMenu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}

Status RecordingTray::Notify(TrayOperation operation, const TrayIconData& data) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so Operations also lists calls that fail.
    operations_.push_back({operation, data});
    if (auto it = failures_.find(operation); it != failures_.end() && it->second.second > 0) {
        --it->second.second;
        return it->second.first;
    }
    auto icon = icons_.find(data.id);
    bool present = icon != icons_.end();
    // Rejects adding a present icon and changing or deleting an absent one: for a delete of an
    // absent icon, false == false fails it.
    if ((operation == TrayOperation::kAdd) == present) return Error{win32::kInvalidParameter};
    if (operation == TrayOperation::kDelete) {
        icons_.erase(icon);
        return {};
    }
    // Creates the entry on an add; optional fields that are absent leave the old values alone.
    Icon& state = icons_[data.id];
    state.window = data.window;
    state.callbackMessage = data.callbackMessage;
    if (data.icon) state.image = data.icon;
    if (data.tooltip) state.tooltip = *data.tooltip;
    if (data.balloon) {
        bool empty = data.balloon->title.empty() && data.balloon->text.empty();
        state.balloon = empty ? std::nullopt : data.balloon;
    }
    return {};
}

Status RecordingTray::ShowMenu(WindowHandle window, uint32_t iconId, const TrayMenu& menu) {
    std::lock_guard lock(mutex_);
    if (!icons_.contains(iconId)) return Error{win32::kInvalidParameter};
    menu_ = menu;
    menuWindow_ = window;
    return {};
}

Status RecordingTray::Mouse(uint32_t id, uint32_t mouseMessage) {
    Icon icon;
    {
        std::lock_guard lock(mutex_);
        auto it = icons_.find(id);
        if (it == icons_.end()) return Error{win32::kInvalidParameter};
        // Copied so that the post runs without the mutex held.
        icon = it->second;
    }
    return PostToWindow(icon.window, icon.callbackMessage, id, static_cast<intptr_t>(mouseMessage));
}

Status RecordingTray::Choose(uint32_t command) {
    std::optional<TrayMenu> menu;
    WindowHandle window;
    {
        std::lock_guard lock(mutex_);
        // The menu is taken out before the checks, so a rejected command uses it up too.
        menu.swap(menu_);
        window = menuWindow_;
    }
    if (!menu) return Error{win32::kInvalidParameter};
    auto item = std::find_if(menu->begin(), menu->end(), [command](const TrayMenuItem& i) {
        return !i.separator && i.command == command;
    });
    if (item == menu->end() || item->greyed) return Error{win32::kInvalidParameter};
    return PostToWindow(window, ui_message::kCommand, command, 0);
}

}  // namespace qv::platform
