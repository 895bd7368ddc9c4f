/*
 * Starts Xvfb on the first usable display number from a pid-based start, and keeps it only once
 * its socket appears.
 */
#include "support/virtual_display.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace holvex::test {

namespace fs = std::filesystem;

VirtualDisplay::VirtualDisplay() {
    // Display numbers are claimed through lock files; a number in use makes
    // the server end at once, and the next one is tried.
    const int first = 100 + static_cast<int>(::getpid() % 400);
    // For example, pid 4321 gives 100 + 4321 % 400 = 421, so displays 421 to 470 are tried.
    for (int n = first; n < first + 50; ++n) {
        const auto number = std::to_string(n);
        if (fs::exists("/tmp/.X" + number + "-lock")) continue;
        Subprocess server({"Xvfb", ":" + number, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                          {.extra_env = {},
                           .capture_stdout = false,
                           .merge_stderr = false,
                           .capture_stderr = false,
                           .stderr_path = "/dev/null"});
        const auto socket = "/tmp/.X11-unix/X" + number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Checks every 20 ms for up to 10 s, stopping early if the server exits.
        while (server.running() && !fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (server.running() && fs::exists(socket)) {
            name_ = ":" + number;
            // The moved-from server has pid -1, so its destructor leaves the X server running; a
            // server that failed is stopped when server leaves scope.
            server_.emplace(std::move(server));
            return;
        }
    }
    throw std::runtime_error("could not start Xvfb");
}

}  // namespace holvex::test
