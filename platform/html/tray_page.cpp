/*
 * Shows one tray icon and its menu as a web page, and turns what the user does there into window
 * messages. Notify and ShowMenu change the stored state and push it to the page; the page's events
 * come back through OnPageClick to Mouse and Pick. mutex_ guards the icon, the menu and the page.
 * Add, Apply, Values and Push take no lock themselves and rely on the caller holding it.
 */
#include "platform/html/tray_page.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/html/bridge_script.h"

namespace qv::platform {

namespace {

using Json = nlohmann::json;

constexpr PageWindow kTrayWindow{320, 200};

std::string Base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 so that strings shorter than two bytes do not wrap the unsigned size. The
    // casts keep bytes above 127 from being sign-extended.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    // One or two bytes left over are padded to four characters: the single byte "M" (0x4D) gives
    // indexes 19 and 16, hence "TQ==".
    if (size_t rest = bytes.size() - i) {
        uint32_t n =
            static_cast<uint8_t>(bytes[i]) << 16 | (rest == 2 ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

// Reorders each 0xAARRGGBB pixel into the bytes red, green, blue, alpha: 0x80FF0000 becomes FF 00
// 00 80. An image whose pixel count does not match its size gives an empty string, which Values
// takes as having no pixels.
std::string TrayImageRgbaBase64(const TrayImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.argb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        return {};
    }
    std::string rgba;
    rgba.reserve(image.argb.size() * 4);
    for (uint32_t pixel : image.argb) {
        rgba += static_cast<char>(pixel >> 16 & 0xFF);
        rgba += static_cast<char>(pixel >> 8 & 0xFF);
        rgba += static_cast<char>(pixel & 0xFF);
        rgba += static_cast<char>(pixel >> 24 & 0xFF);
    }
    return Base64(rgba);
}

TrayPage::TrayPage(EventLoop& loop, HtmlDialogHost& host) : loop_(loop), host_(host) {}

TrayPage::~TrayPage() {
    std::lock_guard lock(mutex_);
    if (page_) page_->Close();
}

Status TrayPage::Notify(TrayOperation operation, const TrayIconData& data) {
    std::unique_lock lock(mutex_);
    switch (operation) {
        case TrayOperation::kAdd:
            // There is room for one icon: adding the same id again is a wrong parameter, a
            // different id is not supported.
            if (icon_) return Error{icon_->id == data.id ? win32::kInvalidParameter : win32::kNotSupported};
            return Add(data);
        case TrayOperation::kModify:
            if (!icon_ || icon_->id != data.id) return Error{win32::kInvalidParameter};
            Apply(data);
            Push();
            return {};
        case TrayOperation::kDelete:
            if (!icon_ || icon_->id != data.id) return Error{win32::kInvalidParameter};
            icon_.reset();
            menu_.clear();
            if (page_) page_->Close();
            page_.reset();
            return {};
    }
    return Error{win32::kInvalidParameter};
}

Status TrayPage::Add(const TrayIconData& data) {
    auto server = host_.Server();
    if (!server) return server.error();
    // Must be set before Apply, which writes into it. A missing server has returned above, with no
    // state changed.
    icon_ = Icon{data.id, data.window, data.callbackMessage, {}, {}, {}};
    Apply(data);
    // Callbacks reach this object as tasks on loop_; those such as OnPageLoaded take mutex_, which
    // is held here.
    page_ = (*server)->AddPage(
        PlatformPages(), "tray.html", [this](std::function<void()> task) { loop_.PostTask(std::move(task)); },
        this);
    // A failed opening undoes both page and icon, so that a later kAdd can try again.
    if (auto opened = host_.Open(page_->OpeningUrl(), kTrayWindow); !opened) {
        page_->Close();
        page_.reset();
        icon_.reset();
        return opened;
    }
    return {};
}

// What the data leaves out keeps its earlier value. kNoWindow and a zero message count as left
// out, so neither can be used to clear a field.
void TrayPage::Apply(const TrayIconData& data) {
    if (data.window != kNoWindow) icon_->window = data.window;
    if (data.callbackMessage != 0) icon_->callbackMessage = data.callbackMessage;
    if (data.icon) icon_->image = *data.icon;
    if (data.tooltip) icon_->tooltip = *data.tooltip;
    if (data.balloon) icon_->balloon = *data.balloon;
}

Status TrayPage::ShowMenu(WindowHandle window, uint32_t iconId, const TrayMenu& menu) {
    std::lock_guard lock(mutex_);
    if (!icon_ || icon_->id != iconId) return Error{win32::kInvalidParameter};
    menu_ = menu;
    // The chosen command goes to this window, which may differ from the icon's.
    menuWindow_ = window;
    Push();
    return {};
}

void TrayPage::OnPageLoaded() {
    std::lock_guard lock(mutex_);
    // The icon may have been deleted between the loading and this task.
    if (!page_) return;
    // These names must match the ones OnPageClick compares. The full state goes along, so a page
    // loaded late shows the present icon and menu.
    page_->Start({"iconMove", "iconClick", "iconDoubleClick", "iconRightClick", "menuPick", "menuDismiss"},
                 {"menuChoice"}, Values());
    page_->SetTitle(icon_ ? icon_->tooltip : std::string());
}

void TrayPage::OnPageClick(const std::string& id, const PageValues& values) {
    if (id == "iconMove") return Mouse({ui_message::kMouseMove});
    if (id == "iconClick") return Mouse({ui_message::kLeftButtonDown, ui_message::kLeftButtonUp});
    if (id == "iconDoubleClick") return Mouse({ui_message::kLeftButtonDoubleClick});
    if (id == "iconRightClick") return Mouse({ui_message::kRightButtonDown, ui_message::kRightButtonUp});
    if (id == "menuPick") {
        auto choice = values.find("menuChoice");
        // A missing choice becomes an empty string, which Pick cannot parse; the menu then closes
        // without a command.
        return Pick(choice == values.end() ? std::string() : choice->second);
    }
    if (id == "menuDismiss") {
        std::lock_guard lock(mutex_);
        menu_.clear();
        Push();
    }
}

// Works on a copy of the icon so that the messages are posted without holding mutex_. Each carries
// the icon's id first and the mouse message second.
void TrayPage::Mouse(std::initializer_list<uint32_t> messages) {
    std::unique_lock lock(mutex_);
    if (!icon_) return;
    const Icon icon = *icon_;
    lock.unlock();
    for (uint32_t message : messages) {
        PostToWindow(icon.window, icon.callbackMessage, icon.id, static_cast<intptr_t>(message));
    }
}

// The page says which item was chosen; only an item of the menu shown, and not greyed,
// becomes a command.
void TrayPage::Pick(const std::string& choice) {
    std::unique_lock lock(mutex_);
    uint32_t command = 0;
    auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), command);
    bool offered = false;
    // The whole text has to be a number, so "12x" matches no item.
    if (ec == std::errc() && end == choice.data() + choice.size()) {
        for (const auto& item : menu_) {
            if (!item.separator && !item.greyed && item.command == command) offered = true;
        }
    }
    WindowHandle window = menuWindow_;
    // The menu closes whether or not the choice was valid.
    menu_.clear();
    Push();
    lock.unlock();
    if (offered) PostToWindow(window, ui_message::kCommand, command, 0);
}

PageValues TrayPage::Values() const {
    // menuChoice is sent back empty with each update, so an earlier choice does not linger.
    PageValues values{{"shown", icon_ ? "1" : "0"}, {"menuChoice", ""}};
    Json items = Json::array();
    for (const auto& item : menu_) {
        items.push_back({{"command", item.command},
                         {"text", item.text},
                         {"greyed", item.greyed},
                         {"separator", item.separator}});
    }
    // Text that is not valid UTF-8 gets replacement characters; by default dump would throw.
    values["menuItems"] = items.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!icon_) return values;
    values["iconPixels"] = TrayImageRgbaBase64(icon_->image);
    values["iconShape"] = std::to_string(icon_->image.width) + "x" + std::to_string(icon_->image.height);
    // The theme name is a fallback for an icon without usable pixels.
    values["iconName"] = values["iconPixels"].empty() ? icon_->image.themeName : std::string();
    values["tooltip"] = icon_->tooltip;
    values["balloonTitle"] = icon_->balloon.title;
    values["balloonText"] = icon_->balloon.text;
    return values;
}

// Does nothing without a page.
void TrayPage::Push() {
    if (!page_) return;
    page_->SetValues(Values());
    if (icon_) page_->SetTitle(icon_->tooltip);
}

}  // namespace qv::platform
