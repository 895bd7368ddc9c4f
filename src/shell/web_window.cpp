/*
 * Builds each framework window: a hidden GtkWindow holding a WebKitWebView whose content manager
 * carries the bridge script and this page's key. GTK signal handlers get the raw WebWindow
 * pointer. A shared pointer stored as object data on the GtkWindow keeps the object alive as long
 * as the window. Requests from other threads are posted to the main thread with
 * post_to_main_thread or on_main_thread and awaited there. Closing goes through request_close,
 * which may first run a close hook on the runtime; destroyed then marks the window closed, wakes
 * close() waiters under mutex_ and unregisters it. A web process that ends is reloaded up to three
 * times within sixty seconds; after that a failure page is shown.
 */
#include "shell/web_window.hpp"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <cmath>

#include "core/log.hpp"
#include "core/task.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_thread.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/shell_context.hpp"

namespace holvex::shell {

namespace {

using core::awaitable;
using core::Status;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// GDK gives monitor geometry in logical pixels, and each length is multiplied by the integer scale
// factor to get physical pixels. For example, a 1280x720 area at scale 2 becomes 2560x1440 at
// twice the origin. Only the work area's size is converted; its position is not used.
platform::Monitor to_monitor(GdkMonitor* monitor) {
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const auto physical = [scale](int length) { return static_cast<std::uint32_t>(length * scale); };
    return {{area.x * scale, area.y * scale},
            {physical(area.width), physical(area.height)},
            static_cast<double>(scale),
            {physical(work.width), physical(work.height)}};
}

// Returning TRUE marks the signal as handled, so the view never shows a context menu for any
// click.
gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

// The page's own drags (reordering, say) start in the view itself; anything
// dragged in from another program (files, links, text) is outside data that
// must not reach the page, nor open or navigate anything.
bool drag_is_the_pages_own(GtkWidget* view, GdkDragContext* context) {
    // GTK reports a null source widget for a drag that starts in another program, so such a drag
    // never matches the view.
    return gtk_drag_get_source_widget(context) == view;
}

// Handlers that run before the view's own: returning TRUE keeps an outside
// drag from the view, which then never offers it to the page.
gboolean refuse_outside_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (drag_is_the_pages_own(view, context)) return FALSE;
    // An empty action set tells the drag source that nothing is accepted here, so the pointer
    // shows a refused drop.
    gdk_drag_status(context, GdkDragAction(0), time);
    return TRUE;
}

gboolean refuse_outside_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (drag_is_the_pages_own(view, context)) return FALSE;
    // Ends the drop as failed and asks for no deletion at the source, so the other program keeps
    // its data.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

// The view never saw the outside drag's motion: it hears nothing of its leaving either.
void hide_outside_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
    // Stopping the emission keeps the view's own drag-leave handler from running for a drag it
    // never accepted.
    if (!drag_is_the_pages_own(view, context)) g_signal_stop_emission_by_name(view, "drag-leave");
}

void refuse_outside_drags(GtkWidget* view) {
    // These are connected with g_signal_connect rather than g_signal_connect_after, so they run
    // ahead of the view's class handlers.
    g_signal_connect(view, "drag-motion", G_CALLBACK(refuse_outside_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(refuse_outside_drop), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(hide_outside_drag_leave), nullptr);
}

// Destroy notify for the object data set in create. Deleting the heap-allocated shared pointer
// drops the GtkWindow's reference to its WebWindow, which may free the object.
void release_owner(gpointer owner) {
    delete static_cast<std::shared_ptr<WebWindow>*>(owner);
}

// A page whose web process ends more often than this within the span is not
// loaded again: something in it or in the engine keeps failing.
constexpr std::size_t crashes_reloaded = 3;
constexpr std::chrono::seconds crash_span{60};

// Gives log wording only. The return after the switch covers any value outside the three listed
// cases.
std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded the memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "ended by the program";
    }
    return "unknown";
}

// Each window gets a fresh content manager, so its bridge script embeds that window's own page
// key. The reply-capable message handler is registered in the default script world (null world
// name). The script is injected into the top frame only, at document start, and only on URLs of
// the asset scheme.
WebKitUserContentManager* content_manager_with_bridge(const PageKey& key) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(message_handler_name).c_str(), nullptr);
    const std::string our_pages = std::string(asset_scheme) + "://*/*";
    const char* allow[] = {our_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge_script(key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The manager keeps its own reference to the script, so the local one is released here.
    webkit_user_script_unref(script);
    return content;
}

// Applies the config before the window is realized or shown. The minimum size is set through
// geometry hints on the window itself (null geometry widget). For a transparent window, the RGBA
// visual is set only when the screen offers one. App-paintable stops GTK from painting the theme
// background under the page.
void apply_config(GtkWindow* window, const WindowConfig& config, GdkPixbuf* icon) {
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    if (config.min_size) {
        GdkGeometry hints{};
        hints.min_width = config.min_size->first;
        hints.min_height = config.min_size->second;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);
    gtk_window_set_skip_taskbar_hint(window, !config.in_taskbar);
    gtk_window_set_focus_on_map(window, TRUE);
    gtk_window_set_icon(window, icon);
    if (config.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_window_get_screen(window)))
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
}

}  // namespace

WebWindow::WebWindow(std::shared_ptr<ShellContext> context, std::string label, std::string page, PageKey page_key)
    : context_(std::move(context)), label_(std::move(label)), page_(std::move(page)), page_key_(std::move(page_key)) {}

// The page key is made first, so if it fails no widgets have been created yet. The content manager
// is built before the view because it is passed in at construction.
core::Result<std::shared_ptr<WebWindow>> WebWindow::create(std::shared_ptr<ShellContext> context,
                                                           const WindowConfig& config, WebKitWebView* process_of) {
    HOLVEX_TRY(auto key, PageKey::create());
    auto self = std::make_shared<WebWindow>(context, config.label, config.page, std::move(key));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    apply_config(GTK_WINDOW(window), config, context->engine().icon);

    self->content_ = content_manager_with_bridge(self->page_key_);
    // The view is created with g_object_new because several of these properties (web context,
    // content manager, related view) can only be set at construction. When process_of is null,
    // that null stands in for the related-view name and ends the property list, so the value after
    // it is ignored.
    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context->engine().web_context, "settings", context->engine().web_settings,
        "user-content-manager", self->content_, "is-controlled-by-automation", context->engine().automation,
        process_of ? "related-view" : nullptr, process_of, nullptr));
    if (config.transparent) {
        // A fully clear background lets the window's RGBA visual show through wherever the page
        // draws nothing.
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    refuse_outside_drags(view);
    g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
    // Records each press so that a later start_dragging has a real pointer event to begin the move
    // from.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), self.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self.get());
    keep_on_our_pages(WEBKIT_WEB_VIEW(view));
    gtk_container_add(GTK_CONTAINER(window), view);
    // Only the view is shown here; the window itself stays hidden until show() is called.
    gtk_widget_show(view);

    // delete-event is intercepted so that the close button goes through request_close and any
    // close hook, instead of destroying the window directly.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), self.get());
    // The GtkWindow owns the object its signals reach.
    g_object_set_data_full(G_OBJECT(window), "holvex-window", new std::shared_ptr<WebWindow>(self), release_owner);
    // Realizing gives the window its GdkWindow now, while it is still hidden. read_geometry still
    // checks for a missing GdkWindow.
    gtk_widget_realize(window);

    self->window_ = GTK_WINDOW(window);
    self->view_ = WEBKIT_WEB_VIEW(view);
    // Loading starts only after window_ and view_ are set, so handlers that fire during the load
    // find them in place.
    webkit_web_view_load_uri(self->view_, asset_url(self->page_).c_str());
    return self;
}

// closed_ is atomic because this check runs on any thread: in emit, set_focus and the main-thread
// lambdas. It is stored with release order in destroyed and read here with acquire.
Status WebWindow::check_open() const {
    if (closed_.load(std::memory_order_acquire)) return core::fail("the window " + label_ + " is closed");
    return {};
}

// Returns false when the view is gone, when nothing is loaded, or when the URI has no readable
// scheme.
bool WebWindow::shows_our_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
    return scheme && std::string_view(scheme) == asset_scheme;
}

// Events.

Status WebWindow::emit(std::string_view name, std::string_view payload_json) {
    HOLVEX_TRY_VOID(check_open());
    // The name and the payload are both serialized as JSON strings, so no quote in either can
    // break out of the call. The page receives the payload as text to parse: for name x and
    // payload {"a":1} the call is (event function)?.("x","{\"a\":1}"). The optional call does
    // nothing while the page has not defined the function.
    auto script = "window." + std::string(event_function_name) + "?.(" +
                  boost::json::serialize(boost::json::string(name)) + "," +
                  boost::json::serialize(boost::json::string(payload_json)) + ")";
    // The captured shared pointer keeps the window alive until the main thread runs the script.
    // emit_now checks again at that point what the view shows.
    post_to_main_thread([self = shared_from_this(), script = std::move(script)] { self->emit_now(script); });
    return {};
}

void WebWindow::emit_now(const std::string& script) {
    // Skips the script if the view has since navigated off our pages or is gone, so events never
    // reach a foreign page.
    if (!shows_our_page()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Runs on every configure event, and those also fire for moves. The physical size is compared with
// the last one sent, so only real size changes reach the page. For example, 800x600 at scale 2
// sends {"width":1600,"height":1200} once. After close, emit fails and the error is discarded.
void WebWindow::resized() {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    const PhysicalSize size{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    if (size == last_size_) return;
    last_size_ = size;
    boost::json::object payload{{"width", size.width}, {"height", size.height}};
    (void)emit("holvex://resize", boost::json::serialize(payload));
}

// The page's state lives on the native side (settings, project, forwards),
// so a page loaded again shows it all.
void WebWindow::web_process_ended(WebKitWebProcessTerminationReason reason) {
    core::log::error("holvex::shell", "the page's web process ended",
                     {{"window", label_}, {"reason", std::string(termination_reason(reason))}});
    // After destroyed, view_ is null and there is nothing to load again.
    if (!view_) return;
    const auto now = std::chrono::steady_clock::now();
    while (!recent_crashes_.empty() && now - recent_crashes_.front() > crash_span) recent_crashes_.pop_front();
    recent_crashes_.push_back(now);
    if (recent_crashes_.size() <= crashes_reloaded) {
        // Marks the reload so that on_load_changed logs its finish exactly once.
        reloading_ = true;
        webkit_web_view_load_uri(view_, asset_url(page_).c_str());
        return;
    }
    core::log::error("holvex::shell", "the page's web process ended too often; it is not loaded again",
                     {{"window", label_}, {"times", recent_crashes_.size()}});
    // The close callback goes through request_close, so a registered close hook still runs.
    show_page_failed(window_, static_cast<int>(recent_crashes_.size()),
                     [self = shared_from_this()] { self->request_close(); });
}

// Queries.

core::Result<platform::WindowGeometry> WebWindow::read_geometry() const {
    // GTK gives size and position in logical pixels; each is multiplied by the window's scale
    // factor to get physical pixels.
    HOLVEX_TRY_VOID(check_open());
    GtkWidget* widget = GTK_WIDGET(window_);
    const int scale = gtk_widget_get_scale_factor(widget);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_get_position(window_, &x, &y);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    platform::WindowGeometry geometry;
    geometry.visible = gtk_widget_get_visible(widget);
    geometry.maximized = gtk_window_is_maximized(window_);
    // Without a GdkWindow, fullscreen reads as false and current_monitor is left unset.
    geometry.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    geometry.decorated = gtk_window_get_decorated(window_);
    geometry.inner_size = {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    geometry.outer_position = {x * scale, y * scale};
    if (GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr)
        geometry.current_monitor = to_monitor(monitor);
    return geometry;
}

awaitable<core::Result<platform::WindowGeometry>> WebWindow::geometry() {
    // The read runs on the main thread; this coroutine only awaits its result. The captured shared
    // pointer keeps the window alive until then. show, set_fullscreen and the other awaited
    // requests follow the same pattern.
    auto read = on_main_thread([self = shared_from_this()] { return self->read_geometry(); });
    co_return co_await std::move(read);
}

awaitable<core::Result<std::vector<platform::Monitor>>> WebWindow::monitors() {
    auto list = on_main_thread([self = shared_from_this()]() -> core::Result<std::vector<platform::Monitor>> {
        HOLVEX_TRY_VOID(self->check_open());
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
        std::vector<platform::Monitor> monitors;
        // Lists every monitor of the window's display in GDK's order, each converted to physical
        // pixels by to_monitor.
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(to_monitor(gdk_display_get_monitor(display, i)));
        return monitors;
    });
    co_return co_await std::move(list);
}

// Changes.

Status WebWindow::apply(WindowOp op) {
    // Calls GTK directly, so callers must already be on the main thread, as maximize() ensures.
    HOLVEX_TRY_VOID(check_open());
    switch (op) {
        case WindowOp::minimize: gtk_window_iconify(window_); break;
        case WindowOp::maximize: gtk_window_maximize(window_); break;
        case WindowOp::unmaximize: gtk_window_unmaximize(window_); break;
        case WindowOp::toggle_maximize:
            // Reads the current state and recurses once with the matching concrete operation.
            return apply(gtk_window_is_maximized(window_) ? WindowOp::unmaximize : WindowOp::maximize);
        case WindowOp::start_dragging:
            // A GTK move drag needs the button, root position and time of a real press, so this
            // uses the last press recorded by on_press. It fails if no press has been seen.
            if (!last_press_) return core::fail("no pointer press to start a drag from");
            gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->x_root,
                                       last_press_->y_root, last_press_->time);
            break;
    }
    return {};
}

Status WebWindow::set_focus() {
    HOLVEX_TRY_VOID(check_open());
    // Fire and forget: the returned status only tells whether the window was open when asked. On
    // the main thread the window is focused only if it still exists and is visible.
    post_to_main_thread([self = shared_from_this()] {
        GtkWidget* widget = self->window_ ? GTK_WIDGET(self->window_) : nullptr;
        if (widget && gtk_widget_get_visible(widget))
            gdk_window_focus(gtk_widget_get_window(widget), gtk_get_current_event_time());
    });
    return {};
}

awaitable<Status> WebWindow::show() {
    auto shown = on_main_thread([self = shared_from_this()]() -> Status {
        HOLVEX_TRY_VOID(self->check_open());
        gtk_widget_show(GTK_WIDGET(self->window_));
        return {};
    });
    co_return co_await std::move(shown);
}

awaitable<Status> WebWindow::set_outer_position(PhysicalPosition position) {
    auto moved = on_main_thread([self = shared_from_this(), position]() -> Status {
        HOLVEX_TRY_VOID(self->check_open());
        // The position is physical and GTK moves in logical pixels, so it is divided by the scale
        // and rounded down. For example, x = 1001 at scale 2 becomes 500.
        const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->window_));
        gtk_window_move(self->window_, static_cast<gint>(std::floor(position.x / scale)),
                        static_cast<gint>(std::floor(position.y / scale)));
        return {};
    });
    co_return co_await std::move(moved);
}

awaitable<Status> WebWindow::set_inner_size(platform::LogicalSize size) {
    auto resized = on_main_thread([self = shared_from_this(), size]() -> Status {
        HOLVEX_TRY_VOID(self->check_open());
        // Logical sizes are rounded to the nearest integer and clamped to at least 1, since GTK
        // accepts only positive sizes. A size of 0.4 x 300.6 becomes 1 x 301.
        gtk_window_resize(self->window_, std::max(1, static_cast<int>(std::lround(size.width))),
                          std::max(1, static_cast<int>(std::lround(size.height))));
        return {};
    });
    co_return co_await std::move(resized);
}

awaitable<Status> WebWindow::maximize() {
    auto maximized = on_main_thread([self = shared_from_this()] { return self->apply(WindowOp::maximize); });
    co_return co_await std::move(maximized);
}

awaitable<Status> WebWindow::set_fullscreen(bool fullscreen) {
    auto changed = on_main_thread([self = shared_from_this(), fullscreen]() -> Status {
        HOLVEX_TRY_VOID(self->check_open());
        if (fullscreen)
            gtk_window_fullscreen(self->window_);
        else
            gtk_window_unfullscreen(self->window_);
        return {};
    });
    co_return co_await std::move(changed);
}

// X11 draws no shadow around an undecorated window of ours: nothing to change.
awaitable<Status> WebWindow::set_shadow(bool) {
    co_return check_open();
}

// Closing.

void WebWindow::on_close_requested(CloseRequestHook hook) {
    // The hook is stored on the main thread, where request_close reads it, so close_hook_ needs no
    // lock.
    post_to_main_thread(
        [self = shared_from_this(), hook = std::move(hook)]() mutable { self->close_hook_ = std::move(hook); });
}

// Reached from the close button, the page-failure callback and close(). While a hook runs,
// closing_ makes further requests do nothing. Without a hook the window is destroyed at once.
void WebWindow::request_close() {
    if (closing_ || !window_) return;
    if (!close_hook_) {
        gtk_widget_destroy(GTK_WIDGET(window_));
        return;
    }
    // The hook runs on the runtime while this thread goes on serving the
    // windows; the window closes when it is done.
    closing_ = true;
    // The shared pointer and a copy of the hook are coroutine parameters, so both live in the
    // coroutine frame until it ends. Once the hook's awaitable completes, the destroy is posted
    // back to the main thread.
    auto run_hook = [](std::shared_ptr<WebWindow> self, CloseRequestHook hook) -> awaitable<void> {
        auto hooked = hook(*self);
        co_await std::move(hooked);
        post_to_main_thread([self] { self->close_after_hook(); });
    };
    core::spawn(context_->runtime, run_hook(shared_from_this(), close_hook_)).detach();
}

void WebWindow::close_after_hook() {
    // Checked because the window may already have been destroyed while the hook ran.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

awaitable<Status> WebWindow::close() {
    // Asks on the main thread, then waits for destroyed. So with a hook, close() returns only
    // after the hook has finished and the window is gone. A window that is already closed fails at
    // check_open and is not waited on.
    auto asked = on_main_thread([self = shared_from_this()]() -> Status {
        HOLVEX_TRY_VOID(self->check_open());
        self->request_close();
        return {};
    });
    HOLVEX_CO_TRY_VOID(co_await std::move(asked));
    co_await wait_closed();
    co_return Status{};
}

awaitable<void> WebWindow::wait_closed() {
    auto self = shared_from_this();
    // The closed_ check and the push onto close_waiters_ happen under mutex_. destroyed holds the
    // same lock while it sets closed_ and takes the list, so each waiter is either woken here or
    // is in the list destroyed takes. The second callback removes the waiter before waking it
    // through wake_aborted, so destroyed cannot wake it a second time.
    auto done = core::detail::suspend(
        [self](core::detail::WaiterPtr waiter) {
            std::unique_lock lock(self->mutex_);
            if (self->closed_.load(std::memory_order_acquire)) {
                // Unlocks before waking, so the woken waiter never resumes while mutex_ is held.
                lock.unlock();
                waiter->wake();
            } else {
                self->close_waiters_.push_back(std::move(waiter));
            }
        },
        [self](core::detail::WaiterPtr waiter) {
            std::unique_lock lock(self->mutex_);
            std::erase(self->close_waiters_, waiter);
            lock.unlock();
            core::detail::wake_aborted(waiter);
        });
    co_await std::move(done);
}

void WebWindow::destroyed() {
    // Keeps the object alive to the end of this call, whatever the later steps release.
    auto self = shared_from_this();
    std::vector<core::detail::WaiterPtr> waiters;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock wait_closed uses; the waiters are woken only after the lock is
        // released.
        closed_.store(true, std::memory_order_release);
        waiters.swap(close_waiters_);
    }
    // Handlers connected to the content manager with this window as their data are cut before the
    // manager is released, so none can reach this object afterwards.
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(std::exchange(content_, nullptr));
    // The null pointers tell the main-thread code that checks window_ or view_ that the window is
    // gone.
    window_ = nullptr;
    view_ = nullptr;
    // Unregistered before the waiters wake, so a finished close() never finds the label still
    // listed.
    context_->app->remove_window(label_);
    for (auto& waiter : waiters) waiter->wake();
    context_->window_closed();
}

// Signals.

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // Returning TRUE stops GTK from destroying the window itself; request_close decides, possibly
    // after the hook.
    static_cast<WebWindow*>(self)->request_close();
    return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    static_cast<WebWindow*>(self)->destroyed();
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebWindow*>(self)->resized();
    // Returning FALSE lets GTK and the view go on handling the configure event.
    return FALSE;
}

gboolean WebWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    // Only single presses are kept. Double and triple clicks arrive as separate events of other
    // types and leave the recorded press unchanged.
    if (event->type == GDK_BUTTON_PRESS) {
        static_cast<WebWindow*>(self)->last_press_ =
            Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
    }
    // Returning FALSE passes the press on to the page.
    return FALSE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    static_cast<WebWindow*>(self)->web_process_ended(reason);
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // The exchange runs only for a finished load. It clears the flag, so one reload logs one
    // warning, and ordinary finished loads log nothing.
    if (event != WEBKIT_LOAD_FINISHED || !std::exchange(window->reloading_, false)) return;
    core::log::warn("holvex::shell", "the page was loaded again after its web process ended",
                    {{"window", window->label_}});
}

}  // namespace holvex::shell
