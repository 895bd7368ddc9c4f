#pragma once

// Why a forward failed: the five kinds the front end tells apart, with their
// texts, short titles and the debug form used by log events.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace holvex_desktop::forward {

class ForwardError {
public:
    enum class Kind { Connection, ConnectionNotFound, Listener, ListenerAddressInUse, Other };

    static ForwardError connection(holvex::core::Error error);
    static ForwardError connection_not_found(std::string connection_id);
    static ForwardError listener(holvex::core::Error error);
    static ForwardError listener_address_in_use(holvex::core::Error source, std::string ip, std::uint16_t port);
    static ForwardError other(holvex::core::Error error);

    Kind kind() const { return kind_; }
    // "connection error: {}" and the like; an underlying error shows its outermost message only.
    std::string display() const;
    // The short title shown as `error_name`.
    std::string_view title() const;
    // The kind's name with its payload, causes included, for log events.
    std::string debug() const;

private:
    struct AddressInUse {
        holvex::core::Error source;
        std::string ip;
        std::uint16_t port;
    };
    using Payload = std::variant<holvex::core::Error, std::string, AddressInUse>;

    ForwardError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

}  // namespace holvex_desktop::forward
