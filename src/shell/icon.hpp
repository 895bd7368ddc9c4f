#pragma once

// The program's icon, our own artwork (a tunnel mouth on the product's dark
// blue), drawn at any size: the window's icon and the one the desktop shows
// for the program.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace holvex::shell {

inline constexpr int icon_size = 32;  // the window's

// `size` by `size` pixels, RGBA, rows from the top.
std::vector<std::uint8_t> icon_pixels(int size);

// The icon as a PNG file of `size` by `size` pixels.
core::Result<std::string> icon_png(int size);

}  // namespace holvex::shell
