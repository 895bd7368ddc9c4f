#pragma once

// Driving the windows with WebDriver (WebKitWebDriver), for tests: allowed
// only when the environment variable HOLVEX_WEBDRIVER is set to a non-empty
// value, which a normal start never does.

#include <memory>

namespace holvex::shell {

class ShellContext;

bool automation_requested();

// Allows automation sessions on the web context. A session learns the
// application's name and version and drives the web views of our windows,
// which are then made controllable; a new browsing context it asks for is
// the first open window.
void allow_automation(const std::shared_ptr<ShellContext>& context);

}  // namespace holvex::shell
