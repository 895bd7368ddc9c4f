/*
 * Brings up the GTK and WebKitGTK window framework. The constructor builds the shared
 * ShellContext, and it may do so only once per process. build runs create_windows on the main
 * thread to start GTK, create the web engine, register the asset scheme and create the windows. It
 * then awaits the created hook for each window, one after another. exited waits for the context to
 * report the application's exit.
 */
#include "shell/application.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "shell/asset_protocol.hpp"
#include "shell/automation.hpp"
#include "shell/bridge.hpp"
#include "shell/icon.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell_context.hpp"
#include "shell/web_settings.hpp"
#include "shell/web_window.hpp"

namespace holvex::shell {

namespace {

using core::awaitable;
using Windows = std::vector<std::shared_ptr<WebWindow>>;

// 8 bits per sample with alpha and a row stride of icon_size*4 describe tightly packed RGBA rows.
// The pixbuf takes its own reference to the bytes, which is why the local reference is released.
GdkPixbuf* make_icon() {
    const auto pixels = icon_pixels(icon_size);
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon_size, icon_size, icon_size * 4);
    g_bytes_unref(bytes);
    return icon;
}

core::Error display_error() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An unset variable and an empty one are treated alike. When at least one has a value, both
    // values are reported, with an unset one shown as empty.
    if ((!display || !*display) && (!wayland || !*wayland))
        return core::Error("cannot open the display").caused_by("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return core::Error("cannot open the display")
        .caused_by(std::string("DISPLAY=") + (display ? display : "") + " WAYLAND_DISPLAY=" + (wayland ? wayland : ""));
}

// On the main thread: GTK, the web context, and the windows. They share the
// first window's web process: starting a second one would take as much work
// again as the first page's whole start.
core::Result<Windows> create_windows(const std::shared_ptr<ShellContext>& context,
                                     const std::vector<WindowConfig>& configs) {
    g_set_prgname(context->info.id.c_str());
    g_set_application_name(context->info.name.c_str());
    // The check runs before the web context or any window is made, so a missing display fails
    // early.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(display_error());
    context->set_engine({.web_context = webkit_web_context_new(),
                         .web_settings = make_web_settings(),
                         .icon = make_icon(),
                         .automation = automation_requested()});
    register_asset_protocol(context->engine().web_context);
    if (context->engine().automation) allow_automation(context);
    Windows windows;
    for (const auto& config : configs) {
        // The first window gets nullptr; each later one gets the first window's view. A failed
        // creation returns its error, and windows already added to the App stay added.
        HOLVEX_TRY(auto window,
                   WebWindow::create(context, config, windows.empty() ? nullptr : windows.front()->web_view()));
        // The bridge is attached before the window is registered with the context and the App.
        attach_bridge(*window);
        context->window_opened(window);
        context->app->add_window(window);
        windows.push_back(std::move(window));
    }
    return windows;
}

}  // namespace

Application::Application(core::Runtime& runtime, std::shared_ptr<platform::App> app, ApplicationInfo info,
                         CommandHandler commands) {
    // The static flag is shared by every construction. exchange returns the previous value, so a
    // second construction aborts, even one made on another thread.
    static std::atomic<bool> handed_over{false};
    if (handed_over.exchange(true)) {
        std::fputs("the runtime was handed to the window framework twice\n", stderr);
        std::abort();
    }
    context_ = std::make_shared<ShellContext>(runtime, std::move(app), std::move(info), std::move(commands));
}

Application::~Application() = default;

awaitable<core::Status> Application::build(std::vector<WindowConfig> configs, WindowCreatedHook created) {
    auto creating =
        on_main_thread([context = context_, configs = std::move(configs)] { return create_windows(context, configs); });
    HOLVEX_CO_TRY(auto windows, co_await std::move(creating));
    for (auto& window : windows) {
        // Each hook is awaited before the next window's hook starts.
        auto hooked = created(window);
        co_await std::move(hooked);
    }
    co_return core::Status{};
}

awaitable<void> Application::exited() {
    // The coroutine keeps its own copy of the context pointer, so the context stays alive while it
    // waits, even if the Application is destroyed.
    auto context = context_;
    auto exit = context->exited();
    co_await std::move(exit);
}

}  // namespace holvex::shell
