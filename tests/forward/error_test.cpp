#include "forward/error.hpp"

#include <gtest/gtest.h>

using holvex::core::Error;
using holvex_desktop::forward::ForwardError;

TEST(ForwardError, TextsTitlesAndDebugForms) {
    const auto with_cause = Error("Connection refused (os error 111)").context("could not connect");
    struct Case {
        ForwardError error;
        const char* display;
        const char* title;
        std::string debug;
    };
    const Case cases[] = {
        {ForwardError::connection(with_cause), "connection error: could not connect", "Connection error",
         "Connection(could not connect\n\nCaused by:\n    Connection refused (os error 111))"},
        {ForwardError::connection_not_found("k1"), "connection not found: k1", "Connection not found",
         "ConnectionNotFound(\"k1\")"},
        {ForwardError::listener(Error("Permission denied")), "failed to start listener: Permission denied",
         "Local listener error", "Listener(Permission denied)"},
        {ForwardError::listener_address_in_use(Error("Address already in use"), "0.0.0.0", 8080),
         "address already in use: 0.0.0.0:8080", "Port already in use",
         "ListenerAddressInUse { source: Address already in use, ip: \"0.0.0.0\", port: 8080 }"},
        {ForwardError::other(Error("channel open refused")), "forward error: channel open refused", "Forward error",
         "Other(channel open refused)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.title(), c.title);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}
