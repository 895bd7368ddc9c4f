/*
 * Allows WebDriver sessions on the web context when HOLVEX_WEBDRIVER is non-empty. Each session
 * that starts is told the application's name and version. When it asks for a new web view, it is
 * given the view of the first open window that has one.
 */
#include "shell/automation.hpp"

#include <cstdlib>
#include <string>

#include "shell/shell_context.hpp"
#include "shell/web_window.hpp"

namespace holvex::shell {

namespace {

WebKitWebView* first_open_view(WebKitAutomationSession*, gpointer data) {
    for (const auto& window : static_cast<ShellContext*>(data)->open_windows())
        if (window->web_view()) return window->web_view();
    return nullptr;
}

// Three dot-separated numbers, as the version is.
void set_version(WebKitApplicationInfo* info, const std::string& version) {
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that do not parse stay 0. "2.1" gives 2.1.0, and text that does not start with a
    // number gives 0.0.0.
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
}

void session_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* context = static_cast<ShellContext*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, context->info.name.c_str());
    set_version(info, context->info.version);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The signal data is the raw context pointer, which relies on the lifetime noted in
    // allow_automation.
    g_signal_connect(session, "create-web-view", G_CALLBACK(first_open_view), context);
}

}  // namespace

bool automation_requested() {
    const char* value = std::getenv("HOLVEX_WEBDRIVER");
    return value && *value;
}

void allow_automation(const std::shared_ptr<ShellContext>& context) {
    WebKitWebContext* web_context = context->engine().web_context;
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    // The context lives as long as the process's windows do.
    g_signal_connect(web_context, "automation-started", G_CALLBACK(session_started), context.get());
}

}  // namespace holvex::shell
