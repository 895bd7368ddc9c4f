/*
 * Reveals a file in the file manager through a D-Bus call, and falls back to opening its folder
 * with xdg-open. The small deleter types let unique_ptr release GLib objects, strings, variants
 * and errors on every return.
 */
#include "platform/show_in_folder.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/process.hpp"

namespace holvex::platform {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;

// A connection of our own rather than GIO's shared one, so that the bus is
// looked up each time (a session may start after this program did).
Connection session_bus() {
    GError* raw = nullptr;
    std::unique_ptr<gchar, GFree> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!address) return nullptr;
    // These flags make the connection authenticate as a client and register with the bus, as a
    // message-bus connection requires.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &raw);
    error.reset(raw);
    // The result is null when the connection failed; the error is freed and dropped.
    return Connection(bus);
}

std::string uri_of(const std::filesystem::path& path) {
    std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
    std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
    return uri.get();
}

// True when a file manager on the session bus took the request.
bool ask_file_manager(const std::filesystem::path& path) {
    auto bus = session_bus();
    if (!bus) return false;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri_of(path).c_str());
    GError* raw = nullptr;
    // ShowItems takes the URIs and a startup id, which is empty here; a timeout of -1 means the
    // default one. A null reply means no service answered or the call failed.
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    // The connection belongs to this call alone, so it is closed here once the reply is in.
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return reply != nullptr;
}

}  // namespace

core::Status show_in_folder(const std::filesystem::path& path) {
    if (ask_file_manager(path)) return {};
    const auto folder = path.parent_path();
    // A bare name like "notes.txt" has an empty parent, so the current folder is opened.
    return spawn_detached("xdg-open", {folder.empty() ? std::string(".") : folder.string()});
}

}  // namespace holvex::platform
