/*
 * Draws the tray icons in memory, pixel by pixel, so no image file is needed. LoadTrayIcon chooses
 * the drawing by resource number, takes a fully transparent square from Blank and lays one or two
 * rings on it. Ring works out how much of each pixel is covered, asks a small function for the
 * colour at that angle and mixes it in through Over. No state is kept between calls; each one
 * builds a new image.
 */
#include "app/tray_icons.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/sca_resources.h"

using qv::platform::TrayImage;

namespace {

// Colours are 0xAARRGGBB, here with full alpha.
constexpr uint32_t kGrey = 0xFF8A8A8A;
constexpr uint32_t kGreen = 0xFF2E9E4A;
constexpr uint32_t kBlue = 0xFF3C7DD9;
constexpr uint32_t kPale = 0xFFC8D6EA;

// Blends a colour over a pixel with the given coverage (0 to 1).
uint32_t Over(uint32_t below, uint32_t colour, double coverage) {
    auto channel = [](uint32_t c, int shift) { return static_cast<double>((c >> shift) & 0xFF); };
    double a = coverage * channel(colour, 24) / 255.0;
    double belowA = channel(below, 24) / 255.0;
    // The colour channels are stored without alpha multiplied in, hence the division by outA
    // below. Green at coverage 0.5 over a transparent pixel gives outA 0.5 and the result
    // 0x802E9E4A: half alpha, unchanged colour.
    double outA = a + belowA * (1 - a);
    // Two transparent layers stay transparent; without this the division below would be by zero.
    if (outA <= 0) return 0;
    uint32_t out = static_cast<uint32_t>(std::lround(outA * 255)) << 24;
    for (int shift : {16, 8, 0}) {
        double value = (channel(colour, shift) * a + channel(below, shift) * belowA * (1 - a)) / outA;
        out |= static_cast<uint32_t>(std::clamp(std::lround(value), 0L, 255L)) << shift;
    }
    return out;
}

// A ring around the icon's middle; `paint` gives each point's colour by its angle
// (0 at the top, clockwise, in turns), or 0 for none.
template <class Paint>
void Ring(TrayImage& image, double outer, double inner, Paint paint) {
    // For 22 pixels the middle is 10.5, between the two central pixels, which keeps the ring
    // symmetrical.
    double middle = (TRAY_ICON_SIZE - 1) / 2.0;
    for (int y = 0; y < TRAY_ICON_SIZE; ++y) {
        for (int x = 0; x < TRAY_ICON_SIZE; ++x) {
            double dx = x - middle, dy = y - middle;
            double r = std::hypot(dx, dy);
            // Each edge fades over one pixel. With outer 9.5, a distance of 9 is fully covered,
            // 9.5 half and 10 not at all.
            double coverage = std::clamp(outer - r + 0.5, 0.0, 1.0) * std::clamp(r - inner + 0.5, 0.0, 1.0);
            if (coverage <= 0) continue;
            // y grows downwards, so -dy points up. A point straight to the right gives a quarter
            // turn, 0.25; the left half comes out negative and is moved up by 1.
            double turn = std::atan2(dx, -dy) / (2 * std::numbers::pi);
            if (turn < 0) turn += 1;
            uint32_t colour = paint(turn);
            if (colour == 0) continue;
            uint32_t& pixel = image.argb[static_cast<size_t>(y * TRAY_ICON_SIZE + x)];
            pixel = Over(pixel, colour, coverage);
        }
    }
}

TrayImage Blank(uint32_t id) {
    TrayImage image;
    image.resourceId = id;
    image.width = TRAY_ICON_SIZE;
    image.height = TRAY_ICON_SIZE;
    image.argb.assign(static_cast<size_t>(TRAY_ICON_SIZE * TRAY_ICON_SIZE), 0);
    return image;
}

}  // namespace

std::optional<TrayImage> LoadTrayIcon(uint32_t id) {
    if (id == IDI_NOT_CONNECTED) {
        TrayImage image = Blank(id);
        Ring(image, 9.5, 6.5, [](double) { return kGrey; });
        return image;
    }
    if (id == IDI_CONNECTED) {
        TrayImage image = Blank(id);
        Ring(image, 9.5, 6.5, [](double) { return kGreen; });
        // The negative inner radius keeps the inner edge from taking effect even at distance 0, so
        // this is a filled disc.
        Ring(image, 4.0, -1.0, [](double) { return kGreen; });
        return image;
    }
    if (id >= IDI_ANIMATION_FIRST && id < IDI_ANIMATION_FIRST + TRAY_ANIMATION_FRAMES) {
        // A pale ring with a quarter in blue that moves on by one step each frame.
        double start = static_cast<double>(id - IDI_ANIMATION_FIRST) / TRAY_ANIMATION_FRAMES;
        TrayImage image = Blank(id);
        Ring(image, 9.5, 6.5, [start](double turn) {
            double along = turn - start;
            // Carries the quarter across the top: in the last frame start is 0.875, and a turn of
            // 0.1 becomes 0.225, which is still blue.
            if (along < 0) along += 1;
            return along < 0.25 ? kBlue : kPale;
        });
        return image;
    }
    return std::nullopt;
}
