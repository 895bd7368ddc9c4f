/*
 * Installs WebKit signal handlers that decide every navigation, new-window request and response of
 * a web view. Navigations to the asset scheme proceed; everything else is ignored and logged by
 * scheme only. A person's click on an allowed link is first passed to open_url, then refused
 * inside the view.
 */
#include "shell/navigation_policy.hpp"

#include <string>
#include <string_view>

#include "core/log.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/open_url.hpp"

namespace holvex::shell {

namespace {

constexpr std::string_view log_target = "holvex::shell";

bool ours(const char* uri) {
    // g_uri_peek_scheme yields nothing for an address without a valid scheme, so such an address
    // is never ours.
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
    return scheme && std::string_view(scheme) == asset_scheme;
}

// Only the scheme is logged: the rest of an address may be private.
void refused(std::string_view what, const char* uri) {
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
    core::log::warn(std::string(log_target), std::string(what), {{"scheme", scheme ? scheme : ""}});
}

// A link a person clicked, to an address open_url allows: the user's own
// program opens it.
void hand_over_a_clicked_link(WebKitNavigationAction* action, const char* uri) {
    // If any one condition fails, such as a navigation driven by a script or a click without a
    // gesture, the link stays unopened; the view refuses it either way.
    if (!uri || webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        !webkit_navigation_action_is_user_gesture(action) || !url_allowed(uri))
        return;
    open_url(uri, [](core::Status opened) {
        if (!opened)
            core::log::warn(std::string(log_target), "a clicked link could not be opened",
                            {{"err", opened.error().message()}});
    });
}

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A new-window action is refused even for our own scheme, because only navigation
            // actions can pass here.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours(uri)) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            hand_over_a_clicked_link(action, uri);
            refused(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                        ? "a new window was refused"
                        : "a navigation away from our pages was refused",
                    uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // A second look at what a frame is about to show, after redirects.
            const char* uri = webkit_uri_request_get_uri(
                webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
            // Returning FALSE leaves the response to WebKit's default handling; returning TRUE
            // tells WebKit the decision has already been made.
            if (ours(uri)) return FALSE;
            refused("a response from elsewhere was refused", uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // Any other decision type is left to WebKit.
    return FALSE;
}

// No frame opens a window of the program.
GtkWidget* no_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

}  // namespace

void keep_on_our_pages(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide), nullptr);
    // Returning no widget from create means that no new view is made.
    g_signal_connect(view, "create", G_CALLBACK(no_new_window), nullptr);
}

}  // namespace holvex::shell
