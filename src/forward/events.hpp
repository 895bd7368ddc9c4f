#pragma once

// The `app_event` event that carries the statuses of all forwards to the
// front end, in its compact JSON form.

#include <boost/json/value.hpp>
#include <string>
#include <unordered_map>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "forward/status.hpp"
#include "platform/app.hpp"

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

// Emits `event` as "app_event" to every open window in turn; stops at the
// first window that fails and returns its error.
holvex::core::Status emit_app_event(holvex::platform::App& app, const AppEvent& event);

// Emits a snapshot of every forward's status (State found through `app`),
// taken under the read lock of `statuses` and emitted after releasing it.
holvex::core::awaitable<holvex::core::Status> emit_forwards_status(holvex::platform::App& app);

}  // namespace holvex_desktop::events
