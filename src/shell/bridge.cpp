/*
 * Receives each window's script messages and answers them. attach_bridge connects on_message for a
 * window. handle_page_message checks the page key and whether the window shows our page, then
 * parses the JSON call. Route then sends each kind of call to the command handler, the window, the
 * dialogs, the clipboard, URL opening or the updater. Calls finished on another thread are
 * answered through answer, which posts the reply to the main thread. The others are answered
 * directly, where GTK runs its callbacks.
 */
#include "shell/bridge.hpp"

#include <boost/json/object.hpp>
#include <memory>
#include <utility>
#include <variant>

#include "core/json/parse.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_thread.hpp"
#include "shell/open_url.hpp"
#include "shell/page_reply.hpp"
#include "shell/shell_context.hpp"
#include "shell/web_window.hpp"

namespace holvex::shell {

namespace {

using core::awaitable;

void reply_with(PageReply& reply, const CommandReply& value) {
    // A success sends the value as the result, and a failure sends the error value.
    if (value)
        reply.ok(*value);
    else
        reply.err(value.error());
}

// Answers `reply` from any thread.
void answer(PageReply reply, CommandReply value) {
    // The reply and the value move into the posted task, so reply_with runs on the main thread
    // whatever thread calls answer.
    post_to_main_thread([reply = std::move(reply), value = std::move(value)]() mutable { reply_with(reply, value); });
}

// A change's answer: null, or the error's text.
CommandReply from_status(const core::Status& status) {
    // A failure carries its message as a JSON string, and a success is null.
    if (!status) return std::unexpected(boost::json::value(status.error().message()));
    return boost::json::value(nullptr);
}

boost::json::value manifest_json(const UpdateManifest& manifest) {
    // Absent optional fields are left out, giving for example {"version":"1.2.0"} alone.
    boost::json::object out{{"version", manifest.version}};
    if (manifest.notes) out["notes"] = *manifest.notes;
    if (manifest.pub_date) out["pub_date"] = *manifest.pub_date;
    return out;
}

awaitable<void> check_update(std::shared_ptr<ShellContext> context, std::shared_ptr<Updater> updater, PageReply reply) {
    auto checking = updater->check();
    auto checked = co_await std::move(checking);
    if (!checked) {
        answer(std::move(reply), std::unexpected(boost::json::value(checked.error().message())));
        co_return;
    }
    // The outcome of the check, found or not, is handed to the context before the page is
    // answered. An install call made after this answer therefore sees it.
    context->remember_update(*checked);
    boost::json::object out{{"available", checked->has_value()}};
    if (*checked) out["manifest"] = manifest_json(**checked);
    answer(std::move(reply), boost::json::value(std::move(out)));
}

awaitable<void> install_update(std::shared_ptr<Updater> updater, UpdateManifest manifest, PageReply reply) {
    auto installing = updater->download_and_install(std::move(manifest));
    answer(std::move(reply), from_status(co_await std::move(installing)));
}

// The clipboard's text, or "" when it holds none.
void clipboard_text_read(GtkClipboard*, const gchar* text, gpointer data) {
    // Takes ownership of the PageReply that the ClipboardReadCall handler allocated, and frees it
    // once the page is answered.
    std::unique_ptr<PageReply> reply(static_cast<PageReply*>(data));
    reply->ok(boost::json::value(text ? text : ""));
}

// Carries out one well-formed call of `window`'s page.
struct Route {
    // The members are references into handle_page_message's frame. A Route lives only for the one
    // std::visit call.
    const std::shared_ptr<ShellContext>& context;
    const std::shared_ptr<WebWindow>& window;
    PageReply& reply;

    void operator()(CommandCall& call) {
        call.window = window;
        // The command handler may answer from any thread, so its reply goes through answer.
        call.reply = [reply = std::move(reply)](CommandReply value) mutable {
            answer(std::move(reply), std::move(value));
        };
        context->commands(std::move(call));
    }
    // Window operations are applied and answered at once.
    void operator()(const WindowCall& call) { reply_with(reply, from_status(window->apply(call.op))); }
    void operator()(const MessageCall& call) {
        show_message(window->gtk_window(), call, [reply = std::move(reply)]() mutable { reply.ok(nullptr); });
    }
    void operator()(const OpenCall& call) {
        choose_open_path(window->gtk_window(), call,
                         [reply = std::move(reply)](boost::json::value chosen) mutable { reply.ok(chosen); });
    }
    void operator()(const SaveCall& call) {
        choose_save_path(window->gtk_window(), call,
                         [reply = std::move(reply)](boost::json::value chosen) mutable { reply.ok(chosen); });
    }
    void operator()(const ClipboardCall& call) {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), call.text.c_str(),
                               static_cast<gint>(call.text.size()));
        reply.ok(nullptr);
    }
    void operator()(const ClipboardReadCall&) {
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clipboard_text_read,
                                   new PageReply(std::move(reply)));
    }
    void operator()(const OpenUrlCall& call) {
        open_url(call.url,
                 [reply = std::move(reply)](core::Status opened) mutable { reply_with(reply, from_status(opened)); });
    }
    void operator()(const UpdaterCheckCall&) {
        auto updater = context->app->state<Updater>();
        if (!updater) return reply.err(boost::json::value("updater is not available"));
        // The detached coroutine owns the context, the updater and the reply until it answers.
        core::spawn(context->runtime, check_update(context, std::move(updater), std::move(reply))).detach();
    }
    void operator()(const UpdaterInstallCall&) {
        auto updater = context->app->state<Updater>();
        if (!updater) return reply.err(boost::json::value("updater is not available"));
        auto manifest = context->last_update();
        // An install needs the manifest that an earlier check handed to the context.
        if (!manifest) return reply.err(boost::json::value("no update was found by the last check"));
        core::spawn(context->runtime, install_update(std::move(updater), std::move(*manifest), std::move(reply)))
            .detach();
    }
};

// The call a message carries when it holds `key`, else null. Read before
// anything else of the message, and without converting it whole.
JSCValue* keyed_call(JSCValue* message, const PageKey& key) {
    // A non-object message, or a key that is missing or not a string, gives null. The call is read
    // only after the key has matched.
    if (!jsc_value_is_object(message)) return nullptr;
    JSCValue* offered = jsc_value_object_get_property(message, "key");
    bool matches = false;
    if (jsc_value_is_string(offered)) {
        char* text = jsc_value_to_string(offered);
        matches = key.matches(text);
        g_free(text);
    }
    g_object_unref(offered);
    return matches ? jsc_value_object_get_property(message, "call") : nullptr;
}

void handle_page_message(const std::shared_ptr<ShellContext>& context, const std::shared_ptr<WebWindow>& window,
                         JSCValue* message, WebKitScriptMessageReply* raw_reply) {
    JSCValue* posted_call = keyed_call(message, window->page_key());
    if (!posted_call) {
        // Its content may be anything: it stays out of the log. It is
        // answered with undefined, which tells nothing.
        core::log::warn("holvex::shell", "a message without the page's key was dropped", {{"window", window->label()}});
        // The undefined value is made in the message's own JavaScript context.
        JSCValue* nothing = jsc_value_new_undefined(jsc_value_get_context(message));
        webkit_script_message_reply_return_value(raw_reply, nothing);
        g_object_unref(nothing);
        return;
    }
    PageReply reply(raw_reply, message);
    // Even a message with the right key is refused when the window is not showing our page. The
    // call value is released first.
    if (!window->shows_our_page()) {
        g_object_unref(posted_call);
        return reply.refuse("calls from this page are not allowed");
    }
    char* json = jsc_value_to_json(posted_call, 0);
    g_object_unref(posted_call);
    // A call that cannot be turned into JSON, for example undefined, counts as a parse failure and
    // is refused.
    auto posted = json ? core::json::parse_value(json) : core::fail("no value");
    g_free(json);
    if (!posted) return reply.refuse("not a well-formed call: not JSON");
    auto call = parse_bridge_call(*posted);
    if (!call) return reply.refuse(call.error().message());
    std::visit(Route{context, window, reply}, *call);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    // shared_from_this requires the window to be owned by a shared_ptr. Returning TRUE tells
    // WebKit that this handler answers the message.
    handle_page_message(window->context(), window->shared_from_this(), message, reply);
    return TRUE;
}

}  // namespace

void attach_bridge(WebWindow& window) {
    // The signal detail is the handler name, so only messages posted to that handler reach
    // on_message.
    const auto signal = "script-message-with-reply-received::" + std::string(message_handler_name);
    // The raw window pointer is the signal data, so it relies on the window outliving its content
    // manager's connection.
    g_signal_connect(window.content_manager(), signal.c_str(), G_CALLBACK(on_message), &window);
}

}  // namespace holvex::shell
