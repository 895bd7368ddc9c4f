#pragma once

// Links of the system's own scheme, "holvex:", handed over by a `link` start or
// by a later process through the single-instance socket. A link is checked,
// the main window is asked for the focus and the action is chosen by the first
// path segment; no action is defined yet, so every outcome is a warning.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace holvex_desktop::plugins::deep_link {

inline constexpr std::string_view log_target = "holvex_desktop::plugins::deep_link";

// The warning one link gives: its message and its fields in order, each
// value in debug form.
struct DeepLinkWarning {
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
    friend bool operator==(const DeepLinkWarning&, const DeepLinkWarning&) = default;
};

struct DeepLinkOutcome {
    bool focus_main = false;
    DeepLinkWarning warning;
};

// What handling `request` does, without doing it.
DeepLinkOutcome check_request(std::string_view request);

// Handles one link: focuses "main" when the link is ours and has a path, and
// logs its warning. Never fails.
void handle_request(holvex::platform::App& app, std::string request);

boost::asio::awaitable<void> handle(holvex::platform::App& app, std::string request);

}  // namespace holvex_desktop::plugins::deep_link
