#pragma once

// One window of the framework: a GtkWindow holding a web view that shows an
// embedded page. The platform::Window side may be used from any thread; its
// requests are carried out on the main thread and awaited. The rest is for
// the main thread only.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/waiter.hpp"
#include "platform/window.hpp"
#include "shell/bridge_call.hpp"
#include "shell/window_config.hpp"

namespace holvex::shell {

struct ShellContext;

class WebWindow final : public platform::Window, public std::enable_shared_from_this<WebWindow> {
public:
    // On the main thread: the window, hidden, with its page loading.
    static std::shared_ptr<WebWindow> create(std::shared_ptr<ShellContext> context, const WindowConfig& config);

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
    WebKitWebView* web_view() const { return view_; }
    // Whether the page now shown is served by our asset scheme.
    bool shows_our_page() const;
    core::Status apply(WindowOp op);

    WebWindow(std::shared_ptr<ShellContext> context, std::string label);

private:
    core::Status check_open() const;
    core::Result<platform::WindowGeometry> read_geometry() const;
    void emit_now(const std::string& script);
    void request_close();
    void close_after_hook();
    void destroyed();
    void resized();
    core::awaitable<void> wait_closed();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);

    struct Press {
        guint button;
        gint x_root, y_root;
        guint32 time;
    };

    const std::shared_ptr<ShellContext> context_;
    const std::string label_;
    std::atomic<bool> closed_{false};

    // Main thread only.
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    CloseRequestHook close_hook_;
    bool closing_ = false;
    platform::PhysicalSize last_size_;
    std::optional<Press> last_press_;

    std::mutex mutex_;
    std::vector<core::detail::WaiterPtr> close_waiters_;
};

}  // namespace holvex::shell
