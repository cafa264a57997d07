#pragma once

#include <string>

#include "updater/progress/text_progress_ctrl.h"

namespace Kvor::ZR::UpDate {

class CTerminal;

// What the progress thread drives.
class CProgressView {
public:
    virtual ~CProgressView() = default;
    // Shows the view; false while it cannot be shown yet.
    virtual bool Create() = 0;
    virtual void SetRange(int minimum, int maximum) = 0;
    virtual void SetPos(int position) = 0;
    virtual void Destroy() = 0;
};

// The progress window on the terminal: its caption as a line, then the label and the
// bar on one line that is redrawn in place on a terminal (a line per change otherwise).
class CProgressDialog : public CProgressView {
public:
    static constexpr const char* CAPTION = "Quvo 升级程序";
    static constexpr const char* LABEL = "正在升级";

    explicit CProgressDialog(CTerminal& terminal) : terminal_(terminal) {}
    bool Create() override;
    void SetRange(int minimum, int maximum) override { bar_.SetRange(minimum, maximum); }
    void SetPos(int position) override { bar_.SetPos(position); }
    void Destroy() override;

private:
    CTerminal& terminal_;
    CTextProgressCtrl bar_;
};

}  // namespace Kvor::ZR::UpDate
