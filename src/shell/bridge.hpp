#pragma once

// The native side of the script interface: every message a page posts comes
// here on the main thread. A message without the window's page key is
// dropped unanswered (with a warning that leaves its content out); calls
// from a page that is not served by our asset scheme, and messages that are
// not well-formed calls, are refused; the others are carried out and
// answered once.

#include <memory>

#include <webkit2/webkit2.h>

namespace holvex::shell {

struct ShellContext;
class WebWindow;

void handle_page_message(const std::shared_ptr<ShellContext>& context, const std::shared_ptr<WebWindow>& window, JSCValue* message,
                         WebKitScriptMessageReply* reply);

}  // namespace holvex::shell
