/*
 * Checks the compact JSON text of the forwardsStatus event for each kind of forward status,
 * including an empty map and a key that needs escaping.
 */
#include "forward/events.hpp"

#include <gtest/gtest.h>

using namespace holvex_desktop;
using holvex::core::Error;

TEST(AppEvent, CompactWireForms) {
    struct Case {
        std::unordered_map<std::string, forward::ForwardStatus> statuses;
        const char* text;
    };
    // Each map holds at most one entry, so the unordered map's order cannot change the expected
    // text. The error cases show the address and port joined as host:port, and a connection error
    // showing its outermost context rather than its cause.
    const Case cases[] = {
        {{}, R"({"type":"forwardsStatus","payload":{}})"},
        {{{"a", forward::ForwardStatusActive{}}}, R"({"type":"forwardsStatus","payload":{"a":{"type":"active"}}})"},
        {{{"c", forward::ForwardStatusConnecting{}}},
         R"({"type":"forwardsStatus","payload":{"c":{"type":"connecting"}}})"},
        {{{"x\"\n", forward::ForwardError::listener_address_in_use(Error("in use"), "0.0.0.0", 8080)}},
         R"({"type":"forwardsStatus","payload":{"x\"\n":{"type":"error","error_name":"Port already in use","error":"address already in use: 0.0.0.0:8080"}}})"},
        {{{"s", forward::ForwardError::connection(Error("cause").context("Failed to connect"))}},
         R"({"type":"forwardsStatus","payload":{"s":{"type":"error","error_name":"Connection error","error":"connection error: Failed to connect"}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(events::to_json_text({c.statuses}), c.text);
}
