#pragma once

#include <functional>
#include <string>

namespace Kvor::ZR::UpDate {

// A bar that fills from its minimum to its maximum with the percentage written after it
// (or a text of its own). It is drawn as a line of text into the window it is attached
// to, again only when the filled part or the text changes.
class CTextProgressCtrl {
public:
    static constexpr int BAR_CELLS = 40;
    using Window = std::function<void(const std::string& line)>;

    explicit CTextProgressCtrl(int cells = BAR_CELLS) : cells_(cells) {}

    void Attach(Window window);
    void Detach() { window_ = nullptr; }
    bool HasWindow() const { return static_cast<bool>(window_); }

    // The previous position, or -1 without a window.
    int SetPos(int position);
    int GetPos() const { return position_; }
    void SetRange(int minimum, int maximum);
    void SetStep(int step) { step_ = step; }
    void SetText(const std::string& text);

    // The line as drawn now: the bar and its text; empty while the range is empty.
    std::string Paint() const;

private:
    int FilledCells() const;
    std::string Text() const;
    void Redraw();

    int position_ = 0;
    int step_ = 10;
    int maximum_ = 100;
    int minimum_ = 0;
    std::string text_;
    int drawnWidth_ = -1;
    std::string drawnText_;
    int cells_;
    Window window_;
};

}  // namespace Kvor::ZR::UpDate
