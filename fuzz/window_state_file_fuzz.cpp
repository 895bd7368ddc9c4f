// ".state" as it is read back from disk: whatever decodes must encode again
// to bytes that decode to the same value (doubles compared bit for bit, so
// that a stored NaN counts as kept).
#include <bit>
#include <cstddef>
#include <cstdint>

#include "plugins/window_state/state_file.hpp"

using namespace holvex_desktop::plugins::window_state;

namespace {

bool same(const WindowStateRecord& a, const WindowStateRecord& b) {
    return std::bit_cast<std::uint64_t>(a.width) == std::bit_cast<std::uint64_t>(b.width) &&
           std::bit_cast<std::uint64_t>(a.height) == std::bit_cast<std::uint64_t>(b.height) && a.x == b.x &&
           a.y == b.y && a.maximized == b.maximized && a.visible == b.visible && a.decorated == b.decorated &&
           a.fullscreen == b.fullscreen;
}

bool same(const WindowStates& a, const WindowStates& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [label, record] : a) {
        const auto other = b.find(label);
        if (other == b.end() || !same(record, other->second)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto states = decode_window_states({data, size});
    if (!states) return 0;
    const auto bytes = encode_window_states(*states);
    // What we write is never longer than what we read: nothing is invented.
    if (bytes.size() > size) __builtin_trap();
    auto again = decode_window_states(bytes);
    if (!again || !same(*states, *again)) __builtin_trap();
    return 0;
}
