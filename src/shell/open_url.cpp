/*
 * Checks URLs against a fixed pattern and launches the allowed ones asynchronously with GIO's
 * default handler. The callback travels through the launch as a heap-held pointer, which launched
 * takes back and frees.
 */
#include "shell/open_url.hpp"

#include <gio/gio.h>

#include <regex>

#include "shell/bridge_script.hpp"

namespace holvex::shell {

namespace {

using Done = std::move_only_function<void(core::Status)>;

void launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        (*done)({});
        return;
    }
    auto failure = core::Error("could not open the URL").caused_by(error->message);
    g_error_free(error);
    (*done)(std::unexpected(std::move(failure)));
}

}  // namespace

bool url_allowed(std::string_view url) {
    // The regex is built once, on first use, and is searched rather than fully matched, so the
    // pattern itself decides where it must anchor.
    static const std::regex pattern(std::string(allowed_url_pattern), std::regex::ECMAScript);
    return std::regex_search(url.begin(), url.end(), pattern);
}

void open_url(const std::string& url, Done done) {
    if (!url_allowed(url)) {
        done(core::fail("the URL is not allowed: " + url));
        return;
    }
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched, new Done(std::move(done)));
}

}  // namespace holvex::shell
