#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/html/html_dialog_host.h"
#include "platform/ui/user_prompt.h"

namespace qv::platform {

// The page backend of message boxes and save-as: the program's own box pages, shown
// modally as HTML dialogs in the person's browser. Buttons and labels speak the user
// interface's language. A closed box page is the box's "no" (NegativeAnswer) and a
// closed save-as page a cancel; where no page can be shown at all (no browser), the
// terminal answers instead.
class PagePrompt : public UserPrompt {
public:
    // language: "en", "ja", "zh-cn" or "zh-hk"; empty: the user interface's language.
    explicit PagePrompt(HtmlDialogHost& host = HtmlDialogHost::Default(), std::string language = {});

    BoxResult ShowBox(const BoxRequest& request) override;
    std::optional<std::string> AskSaveAs(const SaveAsRequest& request) override;

    // The language code of a Windows language number, as the pages take it.
    static std::string LanguageCode(uint16_t languageId);

private:
    HtmlDialogHost& host_;
    std::string language_;
    std::shared_ptr<UserPrompt> fallback_;
};

}  // namespace qv::platform
