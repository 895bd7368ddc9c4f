#pragma once

namespace holvex_desktop {

// What the shell's tasks may ask of the running application; the window
// framework's side implements it.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Asks the window "main", when there is one, for the input focus, and
    // nothing else (it is neither shown nor unminimised). A missing window or a
    // refused request is ignored.
    virtual void focus_main_window() = 0;
};

}  // namespace holvex_desktop
