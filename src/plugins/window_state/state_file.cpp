/*
 * Converts the whole window-state map to and from the compact encoding. Encoding writes each label
 * followed by its record's fields, and decoding reads those fields back in the same order, so a
 * change to the field order or types must be made in both functions.
 */
#include "plugins/window_state/state_file.hpp"

namespace holvex_desktop::plugins::window_state {

namespace core = holvex::core;

core::CompactBytes encode_window_states(const WindowStates& states) {
    core::CompactWriter out;
    out.map(states, [](core::CompactWriter& w, const std::string& label, const WindowStateRecord& r) {
        w.text(label).float64(r.width).float64(r.height).signed_int(r.x).signed_int(r.y);
        w.boolean(r.maximized).boolean(r.visible).boolean(r.decorated).boolean(r.fullscreen);
    });
    return out.take();
}

core::Result<WindowStates> decode_window_states(core::CompactView bytes) {
    core::CompactReader in(bytes);
    WindowStates states;
    // Any failed read returns from the lambda with its error, and HOLVEX_TRY_VOID then fails the
    // whole call, so a partly read map is never returned.
    HOLVEX_TRY_VOID(in.map([&](core::CompactReader& r) -> core::Status {
        HOLVEX_TRY(auto label, r.text());
        WindowStateRecord record;
        HOLVEX_TRY(record.width, r.float64());
        HOLVEX_TRY(record.height, r.float64());
        HOLVEX_TRY(record.x, r.i32());
        HOLVEX_TRY(record.y, r.i32());
        HOLVEX_TRY(record.maximized, r.boolean());
        HOLVEX_TRY(record.visible, r.boolean());
        HOLVEX_TRY(record.decorated, r.boolean());
        HOLVEX_TRY(record.fullscreen, r.boolean());
        states.insert_or_assign(std::move(label), record);
        return {};
    }));
    return states;
}

}  // namespace holvex_desktop::plugins::window_state
