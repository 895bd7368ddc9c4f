/*
 * Builds and runs GTK message boxes and native file choosers, each of which answers through a
 * callback once the user has closed it. The callback is moved to the heap and its pointer is
 * passed as the response signal's user data. The response handler takes it back into a unique_ptr,
 * destroys or unrefs the dialog, then calls it, so the heap copy is freed whatever the callback
 * does. A save choice may take one more step: save_chosen appends the default extension that
 * add_filters stored on the selected filter, and confirm_replace asks before answering with a path
 * that names an existing file.
 */
#include "shell/dialogs.hpp"

#include <boost/json/array.hpp>
#include <filesystem>
#include <memory>
#include <string>

namespace holvex::shell {

namespace {

using Chosen = std::move_only_function<void(boost::json::value)>;

// Each filter of a chooser carries the extension a saved name without one gets.
constexpr const char* extension_key = "holvex-extension";

// Any level other than warning or error, info included, falls through to GTK_MESSAGE_INFO.
GtkMessageType message_type(MessageLevel level) {
    switch (level) {
        case MessageLevel::warning: return GTK_MESSAGE_WARNING;
        case MessageLevel::error: return GTK_MESSAGE_ERROR;
        case MessageLevel::info: break;
    }
    return GTK_MESSAGE_INFO;
}

// Shared by both message dialogs. The response id is ignored, so the button and closing the window
// end the same way: the dialog is destroyed before `done` runs, and the unique_ptr frees the heap
// callback afterwards.
void message_closed(GtkDialog* dialog, gint, gpointer data) {
    std::unique_ptr<std::move_only_function<void()>> done(static_cast<std::move_only_function<void()>*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    (*done)();
}

// Each extension becomes a pattern such as "*.png". A filter with extensions ["png", "jpg"] also
// stores "png" under extension_key; that copy is owned by the filter object and released with
// g_free along with it. A filter with no extensions gets no patterns and stores no default
// extension.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        if (!filter.extensions.empty())
            g_object_set_data_full(G_OBJECT(gtk_filter), extension_key, g_strdup(filter.extensions.front().c_str()),
                                   g_free);
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// g_file_get_path gives null for a file with no local path, which becomes JSON null. The path is
// copied into the value before it is freed.
boost::json::value file_path(GFile* file) {
    char* path = g_file_get_path(file);
    boost::json::value out = path ? boost::json::value(path) : boost::json::value(nullptr);
    g_free(path);
    return out;
}

// Without multiple selection the answer is one path or null. With it, the answer is an array that
// skips files without a local path, so it can be empty even after the user accepts. The list and
// every GFile in it are released with g_slist_free_full.
boost::json::value chosen_paths(GtkFileChooser* chooser) {
    if (!gtk_file_chooser_get_select_multiple(chooser)) {
        GFile* file = gtk_file_chooser_get_file(chooser);
        if (!file) return nullptr;
        auto path = file_path(file);
        g_object_unref(file);
        return path;
    }
    boost::json::array paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* it = files; it; it = it->next) {
        auto path = file_path(G_FILE(it->data));
        if (!path.is_null()) paths.push_back(std::move(path));
    }
    g_slist_free_full(files, g_object_unref);
    return paths;
}

// Lives on the heap while the question is open: the path to answer with on Yes, and the caller's
// callback.
struct ReplaceQuestion {
    std::string path;
    Chosen done;
};

// Only Yes answers the path; No, or closing the question, answers null, just as a cancelled
// chooser does.
void replace_answered(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<ReplaceQuestion> question(static_cast<ReplaceQuestion*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    question->done(response == GTK_RESPONSE_YES ? boost::json::value(question->path) : boost::json::value(nullptr));
}

// The dialog asked before replacing the name as typed; the name with the
// extension appended is another file, which is not replaced unasked either.
void confirm_replace(GtkWindow* parent, std::string path, Chosen done) {
    // An error from exists counts as not existing, so the path is answered without asking.
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return done(boost::json::value(path));
    // The question shows only the file name, not the full path.
    const auto name = std::filesystem::path(path).filename().string();
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_YES_NO, "A file named \u201c%s\u201d already exists. Do you want to replace it?", name.c_str());
    // From here on the response handler owns this; replace_answered deletes it.
    auto* question = new ReplaceQuestion{std::move(path), std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(replace_answered), question);
    gtk_widget_show(dialog);
}

// A saved name without an extension gets the chosen filter's, as the Windows dialog does.
void save_chosen(GtkFileChooser* chooser, boost::json::value chosen, Chosen done) {
    // Reads the default extension that add_filters stored on the filter the user selected. A
    // cancelled choice (null), no selected filter, or a filter without an extension is answered
    // unchanged.
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    const auto* extension =
        filter ? static_cast<const char*>(g_object_get_data(G_OBJECT(filter), extension_key)) : nullptr;
    if (!chosen.is_string() || !extension) return done(std::move(chosen));
    const std::string typed(chosen.get_string());
    // For example, /tmp/report typed with a pdf filter gives /tmp/report.pdf, a different file
    // from the one GTK's overwrite check looked at. A name that already has an extension comes
    // back equal and is answered as typed.
    auto path = with_default_extension(typed, extension);
    if (path == typed) return done(std::move(chosen));
    confirm_replace(gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(chooser)), std::move(path), std::move(done));
}

// Runs for accept and cancel alike; any response but ACCEPT answers null. The chooser is read
// (paths, filter, transient parent) before the unref at the end, which drops the reference from
// gtk_file_chooser_native_new. Only the parent window passes on to confirm_replace.
void chooser_closed(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Chosen> done(static_cast<Chosen*>(data));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    auto chosen = response == GTK_RESPONSE_ACCEPT ? chosen_paths(chooser) : boost::json::value(nullptr);
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE)
        save_chosen(chooser, std::move(chosen), std::move(*done));
    else
        (*done)(std::move(chosen));
    g_object_unref(dialog);
}

// Filters, modality and the handler are all set before the dialog is shown. chooser_closed frees
// the heap copy of `done`.
void run_chooser(GtkFileChooserNative* chooser, const std::vector<FileFilter>& filters, Chosen done) {
    add_filters(GTK_FILE_CHOOSER(chooser), filters);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(chooser_closed), new Chosen(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// Only the final file name counts: /tmp/a.b/report has no extension and gets one, while
// /tmp/report.tar keeps its own. For std::filesystem a name such as .bashrc has no extension, so
// it becomes .bashrc.pdf.
std::string with_default_extension(const std::string& path, std::string_view extension) {
    if (std::filesystem::path(path).has_extension()) return path;
    return path + "." + std::string(extension);
}

// The text goes through "%s", so percent signs in it are shown as written and not read as format
// directives.
void show_message(GtkWindow* parent, const MessageCall& call, std::move_only_function<void()> done) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               message_type(call.level), GTK_BUTTONS_OK, "%s", call.text.c_str());
    if (call.title) gtk_window_set_title(GTK_WINDOW(dialog), call.title->c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(message_closed),
                     new std::move_only_function<void()>(std::move(done)));
    gtk_widget_show(dialog);
}

// Unlike the page's dialogs it is not modal; `times` only fills the secondary text.
void show_page_failed(GtkWindow* parent, int times, std::move_only_function<void()> done) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "The window's page stopped working");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "Its web process ended %d times within a minute, so the page is not loaded again. Close Holvex and start "
        "it again; closing it also stops the running forwards.",
        times);
    gtk_window_set_title(GTK_WINDOW(dialog), "Holvex");
    g_signal_connect(dialog, "response", G_CALLBACK(message_closed),
                     new std::move_only_function<void()>(std::move(done)));
    gtk_widget_show(dialog);
}

// The directory flag picks folder selection over opening files; multiple applies to either.
void choose_open_path(GtkWindow* parent, const OpenCall& call, Chosen done) {
    const auto action = call.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(call.title ? call.title->c_str() : nullptr, parent, action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), call.multiple);
    run_chooser(chooser, call.filters, std::move(done));
}

// GTK's own overwrite confirmation covers the name as typed; a name that save_chosen extends
// afterwards is checked by confirm_replace instead.
void choose_save_path(GtkWindow* parent, const SaveCall& call, Chosen done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(call.title ? call.title->c_str() : nullptr, parent,
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    run_chooser(chooser, call.filters, std::move(done));
}

}  // namespace holvex::shell
