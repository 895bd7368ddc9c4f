#pragma once

// The bytes of ".state": the entry count, then per entry the label, width,
// height (little-endian doubles), x, y (zigzag) and the four flags, in the
// compact encoding. No header, version or checksum.

#include "core/compact.hpp"
#include "core/error.hpp"
#include "plugins/window_state/window_state_record.hpp"

namespace holvex_desktop::plugins::window_state {

holvex::core::CompactBytes encode_window_states(const WindowStates& states);

// Any failure (an early end, a marker out of range, a label that is not
// UTF-8, a flag byte other than 0 or 1, a count or length beyond the bytes
// left) fails the whole decoding. A label given twice keeps its later entry;
// bytes after the last entry are ignored.
holvex::core::Result<WindowStates> decode_window_states(holvex::core::CompactView bytes);

}  // namespace holvex_desktop::plugins::window_state
