/*
 * Draws the upgrade's progress on the terminal; the drawing function given to the bar refers to
 * this dialog, which must therefore outlive its use.
 */
#include "updater/progress/progress_dialog.h"

#include "updater/ui/terminal.h"

namespace Kvor::ZR::UpDate {

bool CProgressDialog::Create() {
    terminal_.WriteLine(CAPTION);
    bar_.Attach([this](const std::string& line) { terminal_.DrawBar(std::string(LABEL) + " " + line); });
    return true;
}

void CProgressDialog::Destroy() {
    bar_.Detach();
    terminal_.EndBar();
}

}  // namespace Kvor::ZR::UpDate
