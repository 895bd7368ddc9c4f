/*
 * Turns forward statuses into the JSON the front end reads and pushes them out as one event.
 * client_forward_status builds each entry, to_json_text wraps the id-to-status map under
 * "forwardsStatus", and emit_forwards_status gathers the statuses from the registered State before
 * handing them to emit_app_event.
 */
#include "forward/events.hpp"

#include <boost/json/serialize.hpp>

#include "forward/forward.hpp"

namespace holvex_desktop::events {

namespace json = boost::json;

json::value client_forward_status(const forward::ForwardStatus& status) {
    json::object out;
    if (std::holds_alternative<forward::ForwardStatusConnecting>(status)) {
        out["type"] = "connecting";
    } else if (std::holds_alternative<forward::ForwardStatusActive>(status)) {
        out["type"] = "active";
    } else {
        // Neither Connecting nor Active, so the status holds a ForwardError; error_name carries
        // its short title and error its display text.
        const auto& error = std::get<forward::ForwardError>(status);
        out["type"] = "error";
        out["error_name"] = error.title();
        out["error"] = error.display();
    }
    return out;
}

std::string to_json_text(const AppEvent& event) {
    json::object payload;
    // Each forward id becomes one key of the payload; an empty map gives an empty payload object.
    for (const auto& [id, status] : event.forwards_status) payload[id] = client_forward_status(status);
    json::object out;
    out["type"] = "forwardsStatus";
    out["payload"] = std::move(payload);
    return json::serialize(out);
}

holvex::core::Status emit_app_event(holvex::platform::App& app, const AppEvent& event) {
    return app.emit_all(app_event_name, to_json_text(event));
}

holvex::core::awaitable<holvex::core::Status> emit_forwards_status(holvex::platform::App& app) {
    auto state = app.state<forward::State>();
    if (!state) co_return holvex::core::fail("the forward state is not registered");
    AppEvent event;
    auto statuses = state->statuses();
    event.forwards_status = co_await std::move(statuses);
    co_return emit_app_event(app, event);
}

}  // namespace holvex_desktop::events
