/*
 * Serves the embedded assets to WebKit under asset_scheme. serve looks up the request path with
 * load_asset and chooses a 500, 404 or 200 answer. finish builds the response from an in-memory
 * stream, with the status, content type and a matching header. register_asset_protocol installs
 * serve on a web context and marks the scheme secure and CORS-enabled.
 */
#include "shell/asset_protocol.hpp"

#include "shell/assets.hpp"

namespace holvex::shell {

namespace {

void finish(WebKitURISchemeRequest* request, int status, std::string_view reason, std::string content_type,
            std::string bytes) {
    const auto size = static_cast<gint64>(bytes.size());
    // The body moves to the heap and is freed by the GBytes free function. It therefore lives as
    // long as the stream needs it, without being copied.
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    // The stream holds its own reference to the bytes, and the response holds the stream, so the
    // local references are released after the hand-over.
    g_bytes_unref(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, status, std::string(reason).c_str());
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The same as a header, for the page's own view of the response.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is looked up as the empty path.
    auto asset = load_asset(path ? path : "");
    if (!asset) {
        // A decompression failure answers 500 with the error's text, and a path not in the table
        // answers 404.
        finish(request, 500, "Internal Server Error", "text/plain; charset=utf-8", asset.error().message());
    } else if (!*asset) {
        finish(request, 404, "Not Found", "text/plain; charset=utf-8", "not found");
    } else {
        finish(request, 200, "OK", std::move((*asset)->content_type), std::move((*asset)->bytes));
    }
}

}  // namespace

std::string asset_url(std::string_view path) {
    // For example, "/index.html" becomes the asset scheme followed by "://localhost/index.html".
    return std::string(asset_scheme) + "://localhost" + std::string(path);
}

void register_asset_protocol(WebKitWebContext* context) {
    const std::string scheme(asset_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace holvex::shell
