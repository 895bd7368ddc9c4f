#pragma once

// One window of the framework: a GtkWindow holding a web view that shows an
// embedded page. The platform::Window side may be used from any thread; its
// requests are carried out on the main thread and awaited. The rest is for
// the main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/waiter.hpp"
#include "platform/window.hpp"
#include "shell/bridge_call.hpp"
#include "shell/page_key.hpp"
#include "shell/window_config.hpp"

namespace holvex::shell {

class ShellContext;

class WebWindow final : public platform::Window, public std::enable_shared_from_this<WebWindow> {
public:
    // On the main thread: the window, hidden, with its page loading; in the web
    // process of `process_of` when given, else in a new one.
    static core::Result<std::shared_ptr<WebWindow>> create(std::shared_ptr<ShellContext> context,
                                                           const WindowConfig& config,
                                                           WebKitWebView* process_of = nullptr);

    const std::string& label() const override { return label_; }
    core::Status emit(std::string_view name, std::string_view payload_json) override;
    core::Status set_focus() override;
    core::awaitable<core::Result<platform::WindowGeometry>> geometry() override;
    core::awaitable<core::Result<std::vector<platform::Monitor>>> monitors() override;
    core::awaitable<core::Status> show() override;
    core::awaitable<core::Status> close() override;
    core::awaitable<core::Status> set_outer_position(platform::PhysicalPosition position) override;
    core::awaitable<core::Status> set_inner_size(platform::LogicalSize size) override;
    core::awaitable<core::Status> maximize() override;
    core::awaitable<core::Status> set_fullscreen(bool fullscreen) override;
    core::awaitable<core::Status> set_shadow(bool shadow) override;
    void on_close_requested(CloseRequestHook hook) override;

    // Main thread only. Null once the window is closed.
    GtkWindow* gtk_window() const { return window_; }
    // Where the page's messages arrive; signal handlers connected with the
    // window as their data are disconnected when it is destroyed.
    WebKitUserContentManager* content_manager() const { return content_; }
    const std::shared_ptr<ShellContext>& context() const { return context_; }
    WebKitWebView* web_view() const { return view_; }
    // Whether the page now shown is served by our asset scheme.
    bool shows_our_page() const;
    // The key every message of the window's own page carries.
    const PageKey& page_key() const { return page_key_; }
    core::Status apply(WindowOp op);

    WebWindow(std::shared_ptr<ShellContext> context, std::string label, std::string page, PageKey page_key);

private:
    core::Status check_open() const;
    core::Result<platform::WindowGeometry> read_geometry() const;
    void emit_now(const std::string& script);
    void request_close();
    void close_after_hook();
    void destroyed();
    void resized();
    void web_process_ended(WebKitWebProcessTerminationReason reason);
    core::awaitable<void> wait_closed();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    struct Press {
        guint button;
        gint x_root, y_root;
        guint32 time;
    };

    const std::shared_ptr<ShellContext> context_;
    const std::string label_;
    const std::string page_;  // the asset path of the window's page
    const PageKey page_key_;
    std::atomic<bool> closed_{false};

    // Main thread only.
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    CloseRequestHook close_hook_;
    bool closing_ = false;
    platform::PhysicalSize last_size_;
    std::optional<Press> last_press_;
    std::deque<std::chrono::steady_clock::time_point> recent_crashes_;
    bool reloading_ = false;  // the page is loading again after its web process ended

    std::mutex mutex_;
    std::vector<core::detail::WaiterPtr> close_waiters_;
};

}  // namespace holvex::shell
