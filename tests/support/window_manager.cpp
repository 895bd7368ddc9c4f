#include "support/window_manager.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace holvex::test {

namespace {

// A window manager that runs announces itself on the root window.
bool managed(const std::string& display) {
    const auto check = run_process({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {}, with_env({"DISPLAY=" + display}),
                                   std::chrono::seconds(5));
    return check.exit_code == 0 && check.output.find("window id") != std::string::npos;
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
    ProcessOptions options;
    options.extra_env = {"DISPLAY=" + display};
    options.stderr_path = "/dev/null";
    // On a loaded machine openbox sometimes ends at once, before it has taken
    // the display: it is started again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Its notes (a missing menu file of Debian's) are of no use to a test.
        openbox_.emplace(std::vector<std::string>{"/bin/sh", "-c", "exec openbox --sm-disable >/dev/null"}, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (openbox_->running() && std::chrono::steady_clock::now() < deadline) {
            if (managed(display)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    throw std::runtime_error("openbox did not take the display " + display);
}

}  // namespace holvex::test
