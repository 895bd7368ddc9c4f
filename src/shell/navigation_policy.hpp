#pragma once

// What a window's web view may load: its frames stay on pages of our asset
// scheme. Every other navigation (a link, a script, a redirect, a form, a
// dropped file or URL, a frame of another origin) is refused, and no frame
// gets a new window. A person's click on a link that open_url allows hands
// the link to the user's default program instead.

#include <webkit2/webkit2.h>

namespace holvex::shell {

// On the main thread, once for each web view.
void keep_on_our_pages(WebKitWebView* view);

}  // namespace holvex::shell
