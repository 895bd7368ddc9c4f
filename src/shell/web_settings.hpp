#pragma once

// The engine settings shared by our web views. The pages are drawn without the
// GPU: they are small and still, and a view drawn through the GPU first sets up
// its graphics context when its window is shown, which costs the start-up a
// noticeable part of a second and the web process over 100 MiB.

#include <webkit2/webkit2.h>

namespace holvex::shell {

// A new settings object, owned by the caller.
WebKitSettings* make_web_settings();

}  // namespace holvex::shell
