// The peer of the start-up benchmark: a GTK 3 window holding a WebKitGTK view
// that shows a static page, of the main window's size, and nothing else.
// Ends when the window is closed or the process is stopped.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Bare engine window</title>
<style>body { background: #141414; color: #e6e6e6; font: 14px sans-serif; margin: 24px; }</style></head>
<body><h1>Bare engine window</h1><p>A static page, to set the start-up of a web view beside.</p></body></html>)";

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare engine window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
