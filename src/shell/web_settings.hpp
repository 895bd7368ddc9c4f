#pragma once

// The engine settings shared by our web views. The pages are drawn without the
// GPU: they are small and still, and a view drawn through the GPU first sets up
// its graphics context when its window is shown, which costs the start-up a
// noticeable part of a second and the web process over 100 MiB.

#include <webkit2/webkit2.h>

namespace holvex::shell {

// A new settings object, owned by the caller.
WebKitSettings* make_web_settings();

// Keeps the engine from setting up the buffers it would share with the GPU,
// which views drawn without the GPU never use: the probe loads the graphics
// drivers into both the program and the web process, a good tenth of a second
// before the page can start. It is a setting of the environment, read when
// the first web context is made, so this runs before any thread starts; a
// value the user set is kept.
void skip_gpu_buffer_setup();

}  // namespace holvex::shell
