#include "tray/badge.hpp"

#include <algorithm>
#include <cmath>

namespace quillbarrow::tray {
namespace {

constexpr std::uint32_t WHITE = 0xFFFFFF;
constexpr int SAMPLES = 4;  // per pixel and axis, for smooth edges

struct Colour {
    double alpha = 0, red = 0, green = 0, blue = 0;  // straight, 0..1
};

Colour unpack(std::uint32_t pixel) {
    return {((pixel >> 24) & 0xFF) / 255.0, ((pixel >> 16) & 0xFF) / 255.0,
            ((pixel >> 8) & 0xFF) / 255.0, (pixel & 0xFF) / 255.0};
}

std::uint32_t pack(const Colour& colour) {
    const auto byte = [](double value) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
    };
    return byte(colour.alpha) << 24 | byte(colour.red) << 16 | byte(colour.green) << 8 |
           byte(colour.blue);
}

// `top` over `bottom`, both straight alpha.
Colour over(const Colour& top, const Colour& bottom) {
    const double alpha = top.alpha + bottom.alpha * (1 - top.alpha);
    if (alpha <= 0) return {};
    const auto channel = [&](double t, double b) {
        return (t * top.alpha + b * bottom.alpha * (1 - top.alpha)) / alpha;
    };
    return {alpha, channel(top.red, bottom.red), channel(top.green, bottom.green),
            channel(top.blue, bottom.blue)};
}

bool in_box(double x, double y, double left, double top, double right, double bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
}

// Whether a point of the badge, relative to its centre in units of the fill's radius, is on
// the look's white sign.
bool on_sign(TrayLook look, double x, double y) {
    if (look != TrayLook::attention) return false;
    return in_box(x, y, -0.22, -0.75, 0.22, 0.2) || in_box(x, y, -0.22, 0.42, 0.22, 0.8);
}

// A flat mid grey of the pixel's brightness, so that the picture reads as "off".
std::uint32_t greyed(std::uint32_t pixel) {
    const std::uint32_t red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF,
                        blue = pixel & 0xFF;
    const std::uint32_t level = 96 + (30 * red + 59 * green + 11 * blue) / 100 * 120 / 255;
    return (pixel & 0xFF000000) | level << 16 | level << 8 | level;
}

}  // namespace

std::uint32_t badge_colour(TrayLook look) {
    switch (look) {
        case TrayLook::paired:
            return 0x2E9E44;
        case TrayLook::not_paired:
            return 0xE0A100;
        case TrayLook::attention:
            return 0xD64541;
        case TrayLook::starting:
        case TrayLook::stopped:
            return 0x808080;
    }
    return 0x808080;
}

void paint_badge(std::vector<std::uint32_t>& pixels, int size, TrayLook look) {
    if (size <= 0 || pixels.size() < static_cast<std::size_t>(size) * size) return;
    if (look == TrayLook::starting || look == TrayLook::stopped) {
        for (std::uint32_t& pixel : pixels) pixel = greyed(pixel);
        return;
    }
    // Over half the picture's width, so that it can be told at 16 pixels.
    const double outer = std::max(3.5, size * 0.3);
    const double ring = std::max(1.0, size / 16.0);
    const double inner = outer - ring;
    const double centre = size - outer;  // both axes: it touches the bottom right corner
    const Colour fill = unpack(0xFF000000 | badge_colour(look));
    const Colour white = unpack(0xFF000000 | WHITE);

    const int first = std::max(0, static_cast<int>(std::floor(centre - outer)));
    for (int row = first; row < size; ++row) {
        for (int column = first; column < size; ++column) {
            Colour sum;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const double x = column + (sx + 0.5) / SAMPLES - centre;
                    const double y = row + (sy + 0.5) / SAMPLES - centre;
                    const double distance = std::hypot(x, y);
                    if (distance > outer) continue;
                    const Colour& sample =
                        distance <= inner && !on_sign(look, x / inner, y / inner) ? fill : white;
                    sum.alpha += 1;
                    sum.red += sample.red;
                    sum.green += sample.green;
                    sum.blue += sample.blue;
                }
            }
            if (sum.alpha == 0) continue;
            const Colour layer{sum.alpha / (SAMPLES * SAMPLES), sum.red / sum.alpha,
                               sum.green / sum.alpha, sum.blue / sum.alpha};
            std::uint32_t& pixel = pixels[static_cast<std::size_t>(row) * size + column];
            pixel = pack(over(layer, unpack(pixel)));
        }
    }
}

}  // namespace quillbarrow::tray
