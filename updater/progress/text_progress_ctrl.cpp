/*
 * Turns a position within a range into a bar line and hands that line to the attached window
 * function. SetPos compares the new filled width and text with those last drawn, while Attach,
 * SetRange and SetText draw without comparing. Range and text set before a window is attached are
 * kept and show at Attach; a position set then is dropped.
 */
#include "updater/progress/text_progress_ctrl.h"

#include <algorithm>

namespace Kvor::ZR::UpDate {

void CTextProgressCtrl::Attach(Window window) {
    window_ = std::move(window);
    drawnWidth_ = -1;
    Redraw();
}

int CTextProgressCtrl::SetPos(int position) {
    if (!window_) return -1;
    int old = position_;
    position_ = position;
    // With 40 cells over 0 to 100, going from 1 to 2 keeps 0 cells filled, but the text changes
    // from 1% to 2%, so the line is drawn again.
    if (FilledCells() != drawnWidth_ || Text() != drawnText_) Redraw();
    return old;
}

void CTextProgressCtrl::SetRange(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    drawnWidth_ = -1;
    if (window_) Redraw();
}

void CTextProgressCtrl::SetText(const std::string& text) {
    text_ = text;
    if (window_) Redraw();
}

int CTextProgressCtrl::FilledCells() const {
    if (minimum_ >= maximum_) return 0;
    double fraction = static_cast<double>(position_ - minimum_) / (maximum_ - minimum_);
    // The clamp keeps a position outside the range from giving Paint a negative count, which the
    // cast to size_t would make huge.
    return std::clamp(static_cast<int>(cells_ * fraction), 0, cells_);
}

std::string CTextProgressCtrl::Text() const {
    if (!text_.empty()) return text_;
    if (minimum_ >= maximum_) return {};
    double fraction = static_cast<double>(position_ - minimum_) / (maximum_ - minimum_);
    return std::to_string(static_cast<int>(fraction * 100)) + "%";
}

std::string CTextProgressCtrl::Paint() const {
    if (minimum_ >= maximum_) return {};
    int filled = FilledCells();
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(cells_ - filled), '-') + "] " + Text();
}

void CTextProgressCtrl::Redraw() {
    drawnWidth_ = FilledCells();
    drawnText_ = Text();
    std::string line = Paint();
    if (!line.empty()) window_(line);
}

}  // namespace Kvor::ZR::UpDate
