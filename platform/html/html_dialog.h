#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/html/bridge_page.h"
#include "platform/html/html_dialog_host.h"
#include "platform/html/page_source.h"
#include "platform/ui/event_loop.h"

namespace qv::platform {

// A modal dialog whose face is a page in the person's browser, as the system's HTML
// dialogs are:
//
//   class NoticeDialog : public HtmlDialog {
//   public:
//       NoticeDialog() : HtmlDialog(source, "1105.html") {
//           BindText("msg", &msg_);
//           BindCheck("dontshow", &dontShow_);
//           OnClick("btnClose", [this] { EndDialog(kCancel); });
//       }
//   };
//   intptr_t result = dialog.DoModal();   // runs the loop nested until the page answers
//
// The dialog is a window of the loop (found by its text, reached by posts and sends),
// and its page is served by the host's page server. Bound elements exchange their
// values with members (UpdateData); a click on a watched element runs its handler on the
// loop's thread. While a handler runs (a box it opened, say), further clicks of the
// page are dropped, as a disabled owner window takes none. A page that is closed, and
// not reloaded within the host's grace time, cancels the dialog.
class HtmlDialog : private PageListener {
public:
    static constexpr intptr_t kOk = 1;
    static constexpr intptr_t kCancel = 2;

    HtmlDialog(std::shared_ptr<const PageSource> source, std::string startFile,
               HtmlDialogHost& host = HtmlDialogHost::Default());
    ~HtmlDialog() override;
    HtmlDialog(const HtmlDialog&) = delete;
    HtmlDialog& operator=(const HtmlDialog&) = delete;

    // Shows the page and runs the calling thread's loop until EndDialog; -1 when the page
    // could not be served or shown.
    intptr_t DoModal();
    intptr_t DoModal(EventLoop& loop);
    void EndDialog(intptr_t result);
    bool Running() const { return run_ != nullptr; }

    // The dialog's window while it runs (kNoWindow otherwise).
    WindowHandle Window() const { return window_; }
    // The window text: the page's title, and the name the window is found by (the name
    // the text has when the window is made, after OnInitDialog).
    void SetWindowText(const std::string& text);
    const std::string& WindowText() const { return text_; }
    // The page window's client area, for the next DoModal.
    void SetWindowSize(int width, int height) { size_ = {width, height}; }

    // The element-value exchange: text fields (and any element's text), numbers and
    // check boxes bound to members. Inside a click handler, reading the page takes the
    // values the page sent with the click.
    void BindText(std::string id, std::string* member);
    void BindNumber(std::string id, int* member);
    void BindCheck(std::string id, bool* member);
    // From the page into the members (true; fails when no page is loaded or it did not
    // answer) or from the members into the page (false).
    bool UpdateData(bool fromPage = true);

    // The handler of a click on the element with that id.
    void OnClick(std::string id, std::function<void()> handler);

    // The loaded page, for calls into its script (null while none is loaded).
    std::shared_ptr<BridgePage> Page() const;

    // How long a call or read of the page may take before it counts as failed.
    static constexpr std::chrono::seconds kPageAnswerTimeout{30};

protected:
    // Before the window is made and the page shown; EndDialog here ends the dialog at once.
    virtual void OnInitDialog() {}
    // After each load of the page (a reload too), once the members' values are in it.
    virtual void OnDocumentComplete() {}
    // The page was closed (and not reloaded in time): cancels by default.
    virtual void OnPageClosed() { EndDialog(kCancel); }
    // Messages posted or sent to the dialog's window; the result is a send's result.
    virtual intptr_t OnMessage(const WindowMessage& message);
    // After the dialog ended, before its window goes.
    virtual void OnDestroy() {}

private:
    using Member = std::variant<std::string*, int*, bool*>;

    void OnPageLoaded() override;
    void OnPageClick(const std::string& id, const PageValues& values) override;
    void OnPageUnloaded() override;
    intptr_t ShowPage(EventLoop& loop, ModalRun& run);
    intptr_t Procedure(const WindowMessage& message);
    PageValues MemberValues() const;
    void TakeValues(const PageValues& values);
    std::vector<std::string> Ids() const;
    std::vector<std::string> ClickIds() const;

    std::shared_ptr<const PageSource> source_;
    std::string startFile_;
    HtmlDialogHost& host_;
    std::string text_;
    PageWindow size_;
    std::vector<std::pair<std::string, Member>> bound_;
    std::map<std::string, std::function<void()>> clicks_;

    EventLoop* loop_ = nullptr;
    ModalRun* run_ = nullptr;
    WindowHandle window_ = kNoWindow;
    std::shared_ptr<BridgePage> page_;
    const PageValues* clickValues_ = nullptr;  // while a click handler runs
};

}  // namespace qv::platform
