// The start-up of the program against a bare engine window (a GTK 3 window
// holding a WebKitGTK view that shows a static page, holvex_bare_engine_window),
// each started the same way under an X server of the bench's own with a fresh
// home, in alternating rounds:
//   (a) exec to the main window mapped,
//   (b) exec to the main window painted: its first screenshot that is not all
//       one colour,
//   (c) the PSS of the program and all its processes (the engine's helpers)
//       once settled: from 3 s after the paint, two readings a second apart
//       within 1 %.
// Every figure is the median round with the lowest and highest beside it, for
// both sides and for the ratio ours / bare window of each round.
//
//   holvex_startup_bench [rounds, default 5] [our executable, default this build's holvex-desktop]

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "process_memory.hpp"
#include "rounds.hpp"
#include "support/holvex_process.hpp"
#include "support/subprocess.hpp"
#include "support/virtual_display.hpp"

// Last: Xlib defines macros (Status, None, Bool) that would change the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using holvex::bench::Figure;

constexpr auto start_limit = std::chrono::seconds(60);
constexpr auto settle_limit = std::chrono::seconds(20);
constexpr auto poll_every = std::chrono::milliseconds(10);
// The splash window is smaller: the main window is the first this large.
constexpr int main_min_width = 600, main_min_height = 500;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A window may go between listing it and reading it: such errors are expected.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

struct Round {
    double mapped = 0, painted = 0, memory = 0;
};

// The top-level windows of an X display, read through Xlib.
class TopLevelWindows {
public:
    explicit TopLevelWindows(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (!display_) throw std::runtime_error("cannot open the display " + name);
        XSetErrorHandler(ignore_x_error);
    }
    ~TopLevelWindows() { XCloseDisplay(display_); }
    TopLevelWindows(const TopLevelWindows&) = delete;
    TopLevelWindows& operator=(const TopLevelWindows&) = delete;

    // The first mapped top-level window of a main window's size.
    std::optional<Window> main_window() const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return {};
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
                attributes.width >= main_min_width && attributes.height >= main_min_height)
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    // Whether the window shows more than one colour.
    bool painted(Window window) const {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes)) return false;
        XImage* image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) return false;
        const bool varied = image->bits_per_pixel == 32 && varies(*image);
        XDestroyImage(image);
        return varied;
    }

private:
    static bool varies(const XImage& image) {
        const auto pixel = [&](int x, int y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image.data + y * image.bytes_per_line);
            return row[x] & 0xffffffu;  // the colour, not the alpha
        };
        const std::uint32_t first = pixel(0, 0);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (pixel(x, y) != first) return true;
        return false;
    }

    Display* display_;
};

double settled_memory(pid_t pid) {
    // The splash window's engine process ends some time after the splash closes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto deadline = Clock::now() + settle_limit;
    double last = holvex::bench::tree_pss_mib(pid);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double now = holvex::bench::tree_pss_mib(pid);
        if (std::abs(now - last) <= 0.01 * last || Clock::now() > deadline) return now;
        last = now;
    }
}

// The program stops with its helpers: those left after it are ended here.
void stop_tree(holvex::test::Subprocess& process) {
    const auto tree = holvex::bench::process_tree(process.pid());
    process.stop();
    for (pid_t pid : tree)
        if (pid != process.pid()) ::kill(pid, SIGKILL);
}

Round start_once(const TopLevelWindows& screen, const std::string& display, const std::string& executable) {
    const holvex::test::HolvexHome home;
    holvex::test::ProcessOptions options;
    options.stderr_path = (home.path() / "stderr").string();
    const auto command = home.command({executable}, {"DISPLAY=" + display, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"});
    const auto start = Clock::now();
    holvex::test::Subprocess process(command, options);
    Round round;
    std::optional<Window> window;
    while (!round.painted) {
        if (!process.running() || Clock::now() - start > start_limit)
            throw std::runtime_error(executable + " showed no painted main window; its errors are in " +
                                     options.stderr_path);
        if (!window && (window = screen.main_window())) round.mapped = seconds_since(start);
        if (window && screen.painted(*window)) round.painted = seconds_since(start);
        std::this_thread::sleep_for(poll_every);
    }
    round.memory = settled_memory(process.pid());
    stop_tree(process);
    return round;
}

void record(Figure& mapped, Figure& painted, Figure& memory, const Round& ours, const Round& peer) {
    mapped.ours.push_back(ours.mapped);
    mapped.peer.push_back(peer.mapped);
    painted.ours.push_back(ours.painted);
    painted.peer.push_back(peer.painted);
    memory.ours.push_back(ours.memory);
    memory.peer.push_back(peer.memory);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const holvex::test::InstanceSocketLock instance;
    const holvex::test::VirtualDisplay display;
    const TopLevelWindows screen(display.name());
    const std::string ours = argc > 2 ? argv[2] : holvex::test::holvex_executable();
    const std::string peer = std::string(HOLVEX_BINARY_DIR) + "/bench/holvex_bare_engine_window";
    Figure mapped("exec to the main window mapped", "s", 2);
    Figure painted("exec to the main window painted", "s", 2);
    Figure memory("PSS of all processes, settled", "MiB", 0);
    try {
        for (int i = 0; i < rounds; ++i) {
            // Each side goes first in every other round.
            Round a, b;
            if (i % 2 == 0) {
                a = start_once(screen, display.name(), ours);
                b = start_once(screen, display.name(), peer);
            } else {
                b = start_once(screen, display.name(), peer);
                a = start_once(screen, display.name(), ours);
            }
            fmt::print(
                "round {}: ours {:.2f} s mapped, {:.2f} s painted, {:.0f} MiB; bare window {:.2f} s, "
                "{:.2f} s, {:.0f} MiB\n",
                i + 1, a.mapped, a.painted, a.memory, b.mapped, b.painted, b.memory);
            std::fflush(stdout);
            record(mapped, painted, memory, a, b);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    holvex::bench::print(mapped, "bare window", "");
    holvex::bench::print(painted, "bare window", "<= 1.5");
    holvex::bench::print(memory, "bare window", "<= 1.25");
    return 0;
}
