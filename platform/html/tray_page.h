#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/html/bridge_page.h"
#include "platform/html/html_dialog_host.h"
#include "platform/tray/tray_host.h"
#include "platform/ui/event_loop.h"

namespace qv::platform {

// The tray page backend, for desktops without a panel that shows programs' icons: a
// small page in the person's browser that shows the icon, its tooltip, its balloons
// and its menu. The person's mouse on the icon reaches the icon's window as its
// callback message (a click as button down and up, a right click likewise, a double
// click, the mouse coming over it); a menu choice arrives as kCommand, and greyed
// items cannot be chosen. The page opens with the first icon and closes with the last;
// one icon is shown at a time. Its calls may come from any thread; the page's events
// are handled on the loop's thread.
class TrayPage : public TrayHost, private PageListener {
public:
    explicit TrayPage(EventLoop& loop, HtmlDialogHost& host = HtmlDialogHost::Default());
    ~TrayPage() override;
    TrayPage(const TrayPage&) = delete;
    TrayPage& operator=(const TrayPage&) = delete;

    // kNotSupported for a second icon; the page's opening error when it cannot be shown.
    Status Notify(TrayOperation operation, const TrayIconData& data) override;
    Status ShowMenu(WindowHandle window, uint32_t iconId, const TrayMenu& menu) override;

private:
    struct Icon {
        uint32_t id = 0;
        WindowHandle window = kNoWindow;
        uint32_t callbackMessage = 0;
        TrayImage image;
        std::string tooltip;
        TrayBalloon balloon;
    };

    void OnPageLoaded() override;
    void OnPageClick(const std::string& id, const PageValues& values) override;
    void OnPageUnloaded() override {}

    Status Add(const TrayIconData& data);
    void Apply(const TrayIconData& data);
    void Mouse(std::initializer_list<uint32_t> messages);
    void Pick(const std::string& choice);
    PageValues Values() const;  // mutex_ held
    void Push();                // mutex_ held

    EventLoop& loop_;
    HtmlDialogHost& host_;
    mutable std::mutex mutex_;
    std::optional<Icon> icon_;
    std::shared_ptr<BridgePage> page_;
    TrayMenu menu_;
    WindowHandle menuWindow_ = kNoWindow;
};

// Base64 of the image's pixels as bytes R, G, B, A (what a page's canvas takes).
std::string TrayImageRgbaBase64(const TrayImage& image);

}  // namespace qv::platform
