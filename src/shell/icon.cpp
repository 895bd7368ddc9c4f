/*
 * Rasterises the icon from a shape function on a 32 by 32 square. paint gives the colour at any
 * point of that square, and icon_pixels averages sixteen samples of it per pixel at the requested
 * size. icon_png wraps those RGBA bytes in a GdkPixbuf and encodes them as PNG. Colour channels,
 * alpha included, are held as doubles on a 0 to 255 scale.
 */
#include "shell/icon.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>

namespace holvex::shell {

namespace {

struct Colour {
    double r, g, b, a;
};

constexpr Colour clear{0, 0, 0, 0};
constexpr Colour panel{0x00, 0x15, 0x29, 255};  // the front end's #001529
constexpr Colour stone{0xe6, 0xed, 0xf3, 255};
constexpr Colour light{0x36, 0xcf, 0xc9, 255};

// The colour at a point of the 32 by 32 square.
Colour paint(double x, double y) {
    // Rounded square, corner radius 7.
    const double cx = std::clamp(x, 7.0, 25.0), cy = std::clamp(y, 7.0, 25.0);
    // A point is kept only if it lies within 7 of the inner square from 7 to 25. For example, (0,
    // 0) clamps to (7, 7), about 9.9 away, so it is clear, while (16, 0) clamps to (16, 7),
    // exactly 7 away, and is kept.
    if (std::hypot(x - cx, y - cy) > 7.0) return clear;
    // The arch: a ring around (16, 22) above the road, on two pillars.
    const double r = std::hypot(x - 16.0, y - 22.0);
    const bool arch = y <= 22.0 && r >= 7.0 && r <= 11.0;
    // Each pillar is 4 wide and centred 9 from the middle, so it spans the same 7 to 11 as the
    // ring and carries it straight down to y = 27.
    const bool pillars = y > 22.0 && y <= 27.0 && std::abs(std::abs(x - 16.0) - 9.0) <= 2.0;
    if (arch || pillars) return stone;
    // The light at the end of the tunnel.
    if (std::hypot(x - 16.0, y - 21.0) <= 3.0) return light;
    return panel;
}

}  // namespace

std::vector<std::uint8_t> icon_pixels(int size) {
    // Four by four samples per pixel smooth the edges.
    constexpr int samples = 4;
    // At size 64 the scale is 0.5, so each pixel covers half a unit of the artwork; at size 16 it
    // is 2.
    const double scale = 32.0 / size;  // the artwork is drawn on a 32 by 32 square
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            Colour sum{0, 0, 0, 0};
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const auto c = paint((px + (sx + 0.5) / samples) * scale, (py + (sy + 0.5) / samples) * scale);
                    // Colours are weighted by their alpha so that clear samples, whose colour is
                    // black, do not darken an edge; dividing by the summed alpha below undoes the
                    // weighting.
                    sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
                }
            }
            auto* out = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
            const double alpha = sum.a / (samples * samples);
            out[0] = static_cast<std::uint8_t>(sum.a > 0 ? sum.r / sum.a : 0);
            out[1] = static_cast<std::uint8_t>(sum.a > 0 ? sum.g / sum.a : 0);
            out[2] = static_cast<std::uint8_t>(sum.a > 0 ? sum.b / sum.a : 0);
            out[3] = static_cast<std::uint8_t>(std::lround(alpha));
        }
    }
    return pixels;
}

core::Result<std::string> icon_png(int size) {
    const auto pixels = icon_pixels(size);
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* image = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(image, &buffer, &length, "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
        core::Error failure(fmt::format("cannot encode the icon as PNG: {}", error->message));
        g_error_free(error);
        return core::fail(std::move(failure));
    }
    std::string png(buffer, length);
    g_free(buffer);
    return png;
}

}  // namespace holvex::shell
