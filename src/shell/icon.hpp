#pragma once

// The window icon: 32 by 32 pixels, RGBA, our own artwork (a tunnel mouth on
// the product's dark blue).

#include <array>
#include <cstdint>

namespace holvex::shell {

inline constexpr int icon_size = 32;

std::array<std::uint8_t, icon_size * icon_size * 4> window_icon_pixels();

}  // namespace holvex::shell
