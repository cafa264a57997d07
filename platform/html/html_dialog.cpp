/*
 * Runs a browser page as a modal dialog. DoModal sets loop_ and run_, calls OnInitDialog and adds
 * a window whose messages go to Procedure; ShowPage then registers the page, opens its address and
 * runs the loop nested until EndDialog. A load sends the bound members to the page, a click runs
 * its handler with the values sent along, and an unload starts a timer that leads to OnPageClosed
 * unless a new load stops it. Bindings and click handlers must be in place before the load, when
 * their ids go to the page.
 */
#include "platform/html/html_dialog.h"

#include <charconv>

namespace qv::platform {

namespace {

// The dialog's own timer: the grace after the page closed, and the wait for its first
// load. Its id stays clear of the ones the system's dialogs use.
constexpr uint32_t kPageTimer = 0x51A0;

// A bool becomes "1" or "0", a form SetMember reads back to the same value.
std::string MemberText(const std::variant<std::string*, int*, bool*>& member) {
    if (auto text = std::get_if<std::string*>(&member)) return **text;
    if (auto number = std::get_if<int*>(&member)) return std::to_string(**number);
    return *std::get<bool*>(member) ? "1" : "0";
}

void SetMember(const std::variant<std::string*, int*, bool*>& member, const std::string& value) {
    if (auto text = std::get_if<std::string*>(&member)) {
        **text = value;
    } else if (auto number = std::get_if<int*>(&member)) {
        // A field that holds no number reads as 0, as the framework's exchange does.
        int parsed = 0;
        // from_chars skips no blanks itself, so leading spaces are passed over first.
        const char* begin = value.data();
        while (begin < value.data() + value.size() && *begin == ' ') ++begin;
        // Reads as far as the digits go: " 12px" gives 12, while "abc", "+5" or a number too large
        // for int leaves the 0.
        std::from_chars(begin, value.data() + value.size(), parsed);
        **number = parsed;
    } else {
        *std::get<bool*>(member) = value == "1" || value == "true";
    }
}

}  // namespace

HtmlDialog::HtmlDialog(std::shared_ptr<const PageSource> source, std::string startFile, HtmlDialogHost& host)
    : source_(std::move(source)), startFile_(std::move(startFile)), host_(host) {}

HtmlDialog::~HtmlDialog() {
    if (page_) page_->Close();
}

intptr_t HtmlDialog::DoModal() {
    EventLoop* loop = EventLoop::Current();
    if (loop == nullptr) return -1;
    return DoModal(*loop);
}

intptr_t HtmlDialog::DoModal(EventLoop& loop) {
    // A second DoModal from one of the dialog's own handlers gets -1 and leaves the outer run
    // untouched.
    if (run_ != nullptr) return -1;
    ModalRun run(loop, kCancel);
    loop_ = &loop;
    // Set before OnInitDialog, because EndDialog does nothing while run_ is null.
    run_ = &run;
    intptr_t result = -1;
    OnInitDialog();
    // Ended in OnInitDialog: no window or page is made, and OnDestroy is not called.
    if (run.Ended()) {
        result = run.Outcome();
    } else if (auto window = loop.AddWindow(text_, [this](const WindowMessage& m) { return Procedure(m); })) {
        window_ = *window;
        result = ShowPage(loop, run);
        // Also reached when ShowPage failed; window_ is still valid here.
        OnDestroy();
        if (page_) page_->Close();
        page_.reset();
        loop.RemoveWindow(window_);
        window_ = kNoWindow;
    }
    run_ = nullptr;
    loop_ = nullptr;
    return result;
}

intptr_t HtmlDialog::ShowPage(EventLoop& loop, ModalRun& run) {
    auto server = host_.Server();
    if (!server) return -1;
    // The task function refers to the loop, so the loop must outlive the page.
    page_ = (*server)->AddPage(
        source_, startFile_, [&loop](std::function<void()> task) { loop.PostTask(std::move(task)); }, this);
    if (!host_.Open(page_->OpeningUrl(), size_)) return -1;
    // Must start before RunModal, which blocks. OnPageLoaded stops it; otherwise Procedure treats
    // the page as closed.
    loop.StartTimer(window_, kPageTimer, host_.Settings().openTimeout);
    return loop.RunModal(run);
}

void HtmlDialog::EndDialog(intptr_t result) {
    if (run_ != nullptr) run_->End(result);
}

void HtmlDialog::SetWindowText(const std::string& text) {
    text_ = text;
    if (page_) page_->SetTitle(text);
}

void HtmlDialog::BindText(std::string id, std::string* member) { bound_.emplace_back(std::move(id), member); }

void HtmlDialog::BindNumber(std::string id, int* member) { bound_.emplace_back(std::move(id), member); }

void HtmlDialog::BindCheck(std::string id, bool* member) { bound_.emplace_back(std::move(id), member); }

bool HtmlDialog::UpdateData(bool fromPage) {
    // The click brought its values along, so the page is not asked again and the read cannot fail.
    if (fromPage && clickValues_ != nullptr) {
        TakeValues(*clickValues_);
        return true;
    }
    if (!page_ || !page_->Loaded()) return false;
    if (!fromPage) {
        page_->SetValues(MemberValues());
        return true;
    }
    auto values = page_->ReadValues(Ids(), kPageAnswerTimeout);
    if (!values) return false;
    TakeValues(*values);
    return true;
}

void HtmlDialog::OnClick(std::string id, std::function<void()> handler) {
    // A second handler for the same id replaces the first.
    clicks_[std::move(id)] = std::move(handler);
}

std::shared_ptr<BridgePage> HtmlDialog::Page() const { return page_ && page_->Loaded() ? page_ : nullptr; }

intptr_t HtmlDialog::OnMessage(const WindowMessage&) { return 0; }

void HtmlDialog::OnPageLoaded() {
    loop_->StopTimer(window_, kPageTimer);
    // Values are gathered anew at each load, so a reloaded page shows the members as they are now.
    page_->Start(ClickIds(), Ids(), MemberValues());
    if (!text_.empty()) page_->SetTitle(text_);
    OnDocumentComplete();
}

void HtmlDialog::OnPageClick(const std::string& id, const PageValues& values) {
    auto it = clicks_.find(id);
    // A set clickValues_ means a handler is still running, perhaps in a nested loop.
    if (it == clicks_.end() || clickValues_ != nullptr) return;
    // Borrowed from the caller, so it is valid only until the handler returns.
    clickValues_ = &values;
    it->second();
    clickValues_ = nullptr;
}

void HtmlDialog::OnPageUnloaded() { loop_->StartTimer(window_, kPageTimer, host_.Settings().reloadGrace); }

intptr_t HtmlDialog::Procedure(const WindowMessage& message) {
    if (message.message == ui_message::kTimer && message.wParam == kPageTimer) {
        loop_->StopTimer(window_, kPageTimer);
        // A run that already has its result must not be given another by a late timer.
        if (run_ != nullptr && !run_->Ended()) OnPageClosed();
        return 0;
    }
    return OnMessage(message);
}

PageValues HtmlDialog::MemberValues() const {
    PageValues values;
    for (const auto& [id, member] : bound_) values[id] = MemberText(member);
    return values;
}

void HtmlDialog::TakeValues(const PageValues& values) {
    for (const auto& [id, member] : bound_) {
        auto it = values.find(id);
        // An id missing from the page's values leaves its member unchanged.
        if (it != values.end()) SetMember(member, it->second);
    }
}

std::vector<std::string> HtmlDialog::Ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, member] : bound_) ids.push_back(id);
    return ids;
}

std::vector<std::string> HtmlDialog::ClickIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, handler] : clicks_) ids.push_back(id);
    return ids;
}

}  // namespace qv::platform
