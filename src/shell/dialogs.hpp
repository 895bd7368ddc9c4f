#pragma once

// The native dialogs: those the pages open (a message box, and the file
// choosers for opening and saving: GtkFileChooserNative, which the desktop
// portal serves where there is one), and the window's own error when its
// page keeps failing. All on the main thread; each answers once, when the
// user has closed it.

#include <gtk/gtk.h>

#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "shell/bridge_call.hpp"

namespace holvex::shell {

void show_message(GtkWindow* parent, const MessageCall& call, std::move_only_function<void()> done);

// The error shown when a window's page failed `times` times within a short span and is
// not loaded again; `done` runs once the user has closed it.
void show_page_failed(GtkWindow* parent, int times, std::move_only_function<void()> done);

// `done` gets null when cancelled, else the path, or with `multiple` an
// array of paths.
void choose_open_path(GtkWindow* parent, const OpenCall& call, std::move_only_function<void(boost::json::value)> done);
// A chosen save name without an extension gets the first extension of the
// chosen filter (asking before it replaces a file of that name).
void choose_save_path(GtkWindow* parent, const SaveCall& call, std::move_only_function<void(boost::json::value)> done);

// `path`, or with ".extension" appended when its file name has no extension.
std::string with_default_extension(const std::string& path, std::string_view extension);

}  // namespace holvex::shell
