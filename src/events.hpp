#pragma once

// The `app_event` event that carries the statuses of all forwards to the
// front end, in its compact JSON form.

#include <string>
#include <unordered_map>

#include <boost/json/value.hpp>

#include "forward/status.hpp"

namespace holvex_desktop::events {

// {"type":"active"}, or {"type":"error","error_name":...,"error":...}.
boost::json::value client_forward_status(const forward::ForwardStatus& status);

// The forward variant of the application event: "forwardsStatus" with a map
// from forward item id to its status.
struct AppEvent {
    std::unordered_map<std::string, forward::ForwardStatus> forwards_status;
};

std::string to_json_text(const AppEvent& event);

inline constexpr const char* app_event_name = "app_event";

}  // namespace holvex_desktop::events
