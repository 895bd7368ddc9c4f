/*
 * Turns forward statuses into the JSON the front end reads. Each status becomes an object tagged
 * with its state, and the whole map is wrapped in one "forwardsStatus" object and serialized to
 * compact text.
 */
#include "events.hpp"

#include <boost/json/serialize.hpp>

namespace holvex_desktop::events {

namespace json = boost::json;

json::value client_forward_status(const forward::ForwardStatus& status) {
    json::object out;
    if (std::holds_alternative<forward::ForwardStatusConnecting>(status)) {
        out["type"] = "connecting";
    } else if (std::holds_alternative<forward::ForwardStatusActive>(status)) {
        out["type"] = "active";
    } else {
        // Any status that is neither connecting nor active is read as a ForwardError.
        const auto& error = std::get<forward::ForwardError>(status);
        out["type"] = "error";
        out["error_name"] = error.title();
        out["error"] = error.display();
    }
    return out;
}

std::string to_json_text(const AppEvent& event) {
    json::object payload;
    // Keys are forward item ids; an empty map still yields an empty payload object.
    for (const auto& [id, status] : event.forwards_status) payload[id] = client_forward_status(status);
    json::object out;
    out["type"] = "forwardsStatus";
    out["payload"] = std::move(payload);
    return json::serialize(out);
}

}  // namespace holvex_desktop::events
