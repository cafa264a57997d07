/*
 * Asks message box and save-as questions through the platform's own pages. PagePrompt builds a
 * dialog for each request with the texts of its language, RunModal runs it, and a negative result
 * sends the same request to the terminal prompt instead. The dialogs steer their pages through
 * bound values alone: modes, messages and JSON label tables go out, clicks and field values come
 * back. SaveAsDialog checks the path at each save click and then reports a problem, asks for
 * confirmation or ends.
 */
#include "platform/html/page_prompt.h"

#include <sys/stat.h>

#include <array>
#include <nlohmann/json.hpp>

#include "platform/html/bridge_script.h"
#include "platform/html/html_dialog.h"
#include "platform/locale/ui_language.h"
#include "platform/ui/terminal_prompt.h"

namespace qv::platform {

namespace {

using Json = nlohmann::json;

// Bytes that are not valid UTF-8, in a filter's description say, become replacement characters;
// the default handling would throw.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The texts of the boxes, by language: en, ja, zh-cn, zh-hk.
struct Texts {
    // The rows of kTexts fill these members by position, so a new text needs the same place here
    // and in all four rows.
    std::string_view ok, cancel, yes, no, retry;
    std::string_view saveAs, fileName, fileType, save, replace, keep;
    std::string_view noName, isFolder, noFolder, exists;
};

// TextsFor picks rows by number, so their order is fixed: en, ja, zh-cn, zh-hk.
constexpr std::array<Texts, 4> kTexts{{
    {"OK", "Cancel", "Yes", "No", "Retry", "Save As", "File name:", "Save as type:", "Save", "Replace",
     "Do not replace", "Enter a file name.", "%s is a folder.", "The folder of %s does not exist.",
     "%s already exists.\nDo you want to replace it?"},
    {"OK", "キャンセル", "はい", "いいえ", "再試行", "名前を付けて保存",
     "ファイル名:", "ファイルの種類:", "保存", "上書き", "上書きしない", "ファイル名を入力してください。",
     "%s はフォルダーです。", "%s のフォルダーがありません。", "%s は既に存在します。\n上書きしますか?"},
    {"确定", "取消", "是", "否", "重试", "另存为", "文件名:", "保存类型:", "保存", "替换", "不替换",
     "请输入文件名。", "%s 是文件夹。", "%s 所在的文件夹不存在。", "%s 已存在。\n要替换它吗?"},
    {"確定", "取消", "是", "否", "重試", "另存新檔", "檔案名稱:", "存檔類型:", "儲存", "取代", "不取代",
     "請輸入檔案名稱。", "%s 是資料夾。", "%s 所在的資料夾不存在。", "%s 已經存在。\n要取代它嗎?"},
}};

// Any code other than these three gets the English texts.
const Texts& TextsFor(const std::string& language) {
    if (language == "ja") return kTexts[1];
    if (language == "zh-cn") return kTexts[2];
    if (language == "zh-hk") return kTexts[3];
    return kTexts[0];
}

// Only the first %s is replaced, and the inserted path is not scanned again, so percent signs in a
// path stay as they are. "%s is a folder." with "/tmp/a" gives "/tmp/a is a folder."
std::string Fill(std::string_view format, const std::string& path) {
    std::string text(format);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
    return text;
}

std::string ButtonsName(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::kOk:
            return "ok";
        case BoxButtons::kOkCancel:
            return "okcancel";
        case BoxButtons::kYesNo:
            return "yesno";
        case BoxButtons::kYesNoCancel:
            return "yesnocancel";
        case BoxButtons::kRetryCancel:
            return "retrycancel";
    }
    // Reached only with a value outside the enum.
    return "ok";
}

std::string IconName(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::kError:
            return "error";
        case BoxIcon::kQuestion:
            return "question";
        case BoxIcon::kExclamation:
            return "exclamation";
        case BoxIcon::kInformation:
            return "information";
        case BoxIcon::kNone:
            break;
    }
    return "";
}

// A box whose modal result is the BoxResult of the clicked button, as a number. Whatever the page
// shows is bound as text, so a reload brings the same box back.
class BoxDialog : public HtmlDialog {
public:
    BoxDialog(HtmlDialogHost& host, const BoxRequest& request, const Texts& texts)
        : HtmlDialog(PlatformPages(), "box.html", host),
          request_(request),
          message_(request.text),
          buttons_(ButtonsName(request.buttons)),
          icon_(IconName(request.icon)),
          labels_(Dump(Json{{"btnOk", texts.ok},
                            {"btnCancel", texts.cancel},
                            {"btnYes", texts.yes},
                            {"btnNo", texts.no},
                            {"btnRetry", texts.retry}})) {
        // The bindings keep the addresses of these members, so the object has to stay in place;
        // the base class allows no copying.
        BindText("text", &message_);
        BindText("buttons", &buttons_);
        BindText("iconKind", &icon_);
        BindText("labels", &labels_);
        const std::pair<const char*, BoxResult> answers[] = {{"btnOk", BoxResult::kOk},
                                                             {"btnCancel", BoxResult::kCancel},
                                                             {"btnYes", BoxResult::kYes},
                                                             {"btnNo", BoxResult::kNo},
                                                             {"btnRetry", BoxResult::kRetry}};
        for (const auto& [id, answer] : answers) {
            // Each handler holds its own copy of the answer, as the array is gone once the
            // constructor returns.
            OnClick(id, [this, answer = answer] { EndDialog(static_cast<intptr_t>(answer)); });
        }
        SetWindowSize(460, 200);
    }

protected:
    void OnInitDialog() override { SetWindowText(request_.caption); }
    // The base class would end with kCancel, which does not fit a box without a cancel button; the
    // answer follows from the buttons shown.
    void OnPageClosed() override { EndDialog(static_cast<intptr_t>(NegativeAnswer(request_.buttons))); }

private:
    BoxRequest request_;
    std::string message_, buttons_, icon_, labels_;
};

// Links are followed, so a link to a folder counts as one. A path that cannot be examined does
// not.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the link itself, so a link whose target is gone still counts as existing and
// leads to the replace question.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/", and a bare "b.txt" gives ".".
std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// One page with two modes. In "choose" the person enters a path; when Save finds that something
// already has that name, it switches to "confirm", where btnReplace ends the dialog and btnKeep
// returns to "choose" with both messages cleared.
class SaveAsDialog : public HtmlDialog {
public:
    SaveAsDialog(HtmlDialogHost& host, const SaveAsRequest& request, const Texts& texts)
        : HtmlDialog(PlatformPages(), "save_as.html", host), request_(request), texts_(texts) {
        BindText("path", &path_);
        BindNumber("filter", &filter_);
        BindText("mode", &mode_);
        BindText("filters", &filters_);
        BindText("labels", &labels_);
        BindText("problem", &problem_);
        BindText("confirmText", &confirm_);
        OnClick("btnSave", [this] { Save(); });
        OnClick("btnReplace", [this] { EndDialog(kOk); });
        OnClick("btnKeep", [this] { Show("choose", "", ""); });
        OnClick("btnCancel", [this] { EndDialog(kCancel); });
        SetWindowSize(520, 260);
    }

    // Use it only after DoModal returned kOk; before that it may hold a path that Save turned
    // down.
    const std::string& chosen() const { return chosen_; }

protected:
    void OnInitDialog() override {
        SetWindowText(request_.title.empty() ? std::string(texts_.saveAs) : request_.title);
        // No UpdateData is needed for the values set here: no page exists yet, and loading one
        // sends them.
        path_ = ProposedPath(request_);
        Json filters = Json::array();
        for (const auto& filter : request_.filters) filters.push_back(filter.description);
        filters_ = Dump(filters);
        labels_ = Dump(Json{{"pathLabel", texts_.fileName},
                            {"filterLabel", texts_.fileType},
                            {"btnSave", texts_.save},
                            {"btnReplace", texts_.replace},
                            {"btnKeep", texts_.keep},
                            {"btnCancel", texts_.cancel}});
        mode_ = "choose";
    }

private:
    // The path the person typed, as the request completes it: relative to the proposed
    // folder, with the default extension when the name has none.
    std::string Complete(const std::string& typed) const {
        // Changes a copy, so request_ keeps the first proposal and each attempt is completed from
        // the same starting point.
        SaveAsRequest request = request_;
        request.fileName = typed;
        return ProposedPath(request);
    }

    void Save() {
        // Save runs as a click handler, so this takes the values sent with the click.
        UpdateData(true);
        // Trimming works on a copy; path_ goes back to the page with Show exactly as it was typed.
        std::string typed = path_;
        while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.pop_back();
        while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.erase(0, 1);
        // A trailing slash names a folder and leaves no file name, so it gets the same message as
        // an empty field.
        if (typed.empty() || typed.back() == '/') return Show("choose", std::string(texts_.noName), "");
        chosen_ = Complete(typed);
        // Must come before the Exists check: a folder exists too, and would otherwise bring up the
        // replace question.
        if (IsFolder(chosen_)) return Show("choose", Fill(texts_.isFolder, chosen_), "");
        // Catches a parent that is missing as well as one that is not a folder.
        if (!IsFolder(FolderOf(chosen_))) return Show("choose", Fill(texts_.noFolder, chosen_), "");
        // The dialog stays open with chosen_ set, and btnReplace then ends it with that path.
        if (Exists(chosen_)) return Show("confirm", "", Fill(texts_.exists, chosen_));
        EndDialog(kOk);
    }

    // All three are set together so that no earlier problem or question stays on the page.
    // UpdateData(false) sends every bound value, the typed path included.
    void Show(const std::string& mode, const std::string& problem, const std::string& confirm) {
        mode_ = mode;
        problem_ = problem;
        confirm_ = confirm;
        UpdateData(false);
    }

    SaveAsRequest request_;
    const Texts& texts_;
    std::string path_, mode_, filters_, labels_, problem_, confirm_, chosen_;
    int filter_ = 0;
};

// Runs a dialog on the calling thread's loop, or on a loop of its own where the thread
// has none.
intptr_t RunModal(HtmlDialog& dialog) {
    // A loop the thread already has is reused. Otherwise a local one serves, which is enough
    // because DoModal closes the page and removes the window before it returns.
    if (EventLoop* loop = EventLoop::Current()) return dialog.DoModal(*loop);
    EventLoop own;
    return dialog.DoModal(own);
}

}  // namespace

// The language is settled once here; a later change of the user interface's language does not
// reach an existing prompt.
PagePrompt::PagePrompt(HtmlDialogHost& host, std::string language)
    : host_(host),
      language_(language.empty() ? LanguageCode(UserInterfaceLanguage()) : std::move(language)),
      fallback_(std::make_shared<TerminalPrompt>()) {}

std::string PagePrompt::LanguageCode(uint16_t languageId) {
    // Numbers are matched whole, so a regional variant not listed gets "en".
    switch (languageId) {
        case 1041:
            return "ja";
        case 2052:
            return "zh-cn";
        case 1028:
        case 3076:
            return "zh-hk";
        default:
            return "en";
    }
}

BoxResult PagePrompt::ShowBox(const BoxRequest& request) {
    BoxDialog dialog(host_, request, TextsFor(language_));
    intptr_t result = RunModal(dialog);
    // Negative is DoModal's sign that the page could not be served or shown, so no BoxResult may
    // have a negative value.
    if (result < 0) return fallback_->ShowBox(request);
    return static_cast<BoxResult>(result);
}

std::optional<std::string> PagePrompt::AskSaveAs(const SaveAsRequest& request) {
    SaveAsDialog dialog(host_, request, TextsFor(language_));
    intptr_t result = RunModal(dialog);
    if (result < 0) return fallback_->AskSaveAs(request);
    // The cancel button and a closed page both end with kCancel and give no path; neither makes
    // the terminal ask again.
    if (result != HtmlDialog::kOk) return std::nullopt;
    return dialog.chosen();
}

}  // namespace qv::platform
