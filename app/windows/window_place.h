#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/html/bridge_page.h"
#include "sclib/zr32sc.h"

class CLogOutput;

// Where the list windows stand: the position kept in the user's settings, used when it
// lies inside the work area of the screen the page is shown on, and the window's place
// read back while it is open.
struct WindowPoint {
    int x = 0;
    int y = 0;
};

struct WorkArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool Contains(WindowPoint point) const {
        return point.x >= left && point.y >= top && point.x < left + width && point.y < top + height;
    }
};

// "a,b" or "a,b,c,d" of whole numbers, as the page's script reports them.
std::optional<WorkArea> ParseWorkArea(const std::string& text);
std::optional<WindowPoint> ParseWindowPoint(const std::string& text);

// Moves the page's window to the kept position when it lies inside the work area; logs
// the refusal with the format given ("... x=%d y=%d").
// These calls are quiet: a page that is gone or does not answer is no error for the person.
void PlaceAtKeptPosition(qv::platform::BridgePage* page, IZr32SCSystem* system, CLogOutput* log,
                         const char* invalidFormat);
// The window's top-left corner as the page sees it; none when the page does not answer.
std::optional<WindowPoint> ReadWindowPoint(qv::platform::BridgePage* page);
