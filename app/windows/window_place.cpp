/*
 * Restores and reads a window's place through calls to the page's script, whose answers come back
 * as comma-separated numbers. A failed call or a malformed answer ends as an empty optional, so
 * callers simply leave the window or the stored position alone.
 */
#include "app/windows/window_place.h"

#include <charconv>
#include <vector>

#include "common/log_output.h"

namespace {

// Applies to each call by itself; PlaceAtKeptPosition makes up to two.
constexpr std::chrono::seconds kPlaceCallTimeout{5};

std::optional<std::vector<int>> Numbers(const std::string& text, size_t count) {
    std::vector<int> numbers;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        int value = 0;
        auto [next, error] = std::from_chars(at, end, value);
        // Spaces, a leading plus sign and numbers too large for int all fail here: "10,-20" is
        // read, "10, 20" is not.
        if (error != std::errc()) return std::nullopt;
        numbers.push_back(value);
        at = next;
        if (at < end && *at++ != ',') return std::nullopt;
    }
    if (numbers.size() != count) return std::nullopt;
    return numbers;
}

}  // namespace

std::optional<WorkArea> ParseWorkArea(const std::string& text) {
    auto n = Numbers(text, 4);
    // An area without extent could contain no point, so it counts as unreadable.
    if (!n || (*n)[2] <= 0 || (*n)[3] <= 0) return std::nullopt;
    return WorkArea{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
}

std::optional<WindowPoint> ParseWindowPoint(const std::string& text) {
    auto n = Numbers(text, 2);
    if (!n) return std::nullopt;
    return WindowPoint{(*n)[0], (*n)[1]};
}

static std::optional<std::string> QuietCall(qv::platform::BridgePage* page, const std::string& function,
                                            const std::vector<std::string>& args) {
    if (!page) return std::nullopt;
    auto answer = page->Call(function, args, kPlaceCallTimeout);
    if (!answer.ok() || !answer->ok) return std::nullopt;
    // A successful call without a value gives an empty string, which differs from the empty
    // optional of a failed call.
    return answer->value.value_or(std::string());
}

void PlaceAtKeptPosition(qv::platform::BridgePage* page, IZr32SCSystem* system, CLogOutput* log,
                         const char* invalidFormat) {
    if (!system || !page) return;
    tagPOINT kept{};
    if (system->GetSCPosition(&kept) != S_OK) return;
    auto areaText = QuietCall(page, "workArea", {});
    if (!areaText) return;
    auto area = ParseWorkArea(*areaText);
    WindowPoint point{static_cast<int>(kept.x), static_cast<int>(kept.y)};
    // Only the top-left corner is tested. In an area of 0,0,1920,1040 x=1919 passes and x=1920 is
    // refused. An unreadable area is logged the same way.
    if (!area || !area->Contains(point)) {
        LogWarn(log, LOG_CAT_CLIENT, invalidFormat, point.x, point.y);
        return;
    }
    QuietCall(page, "moveWindow", {std::to_string(point.x), std::to_string(point.y)});
}

std::optional<WindowPoint> ReadWindowPoint(qv::platform::BridgePage* page) {
    auto text = QuietCall(page, "windowPoint", {});
    if (!text) return std::nullopt;
    return ParseWindowPoint(*text);
}
