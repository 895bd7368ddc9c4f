#pragma once

// The native side of the script interface: attached to a window, it takes
// every message the window's page posts, on the main thread. A message without the window's page key is
// dropped unanswered (with a warning that leaves its content out); calls
// from a page that is not served by our asset scheme, and messages that are
// not well-formed calls, are refused; the others are carried out and
// answered once.

#include <webkit2/webkit2.h>

#include <memory>

namespace holvex::shell {

class WebWindow;

// Until the window is destroyed.
void attach_bridge(WebWindow& window);

}  // namespace holvex::shell
