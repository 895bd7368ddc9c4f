/*
 * Builds ForwardError values and renders them three ways: a one-line message for users, a short
 * title, and a debug form for logs. Each kind stores one payload alternative: an Error, a
 * connection id, or the address-in-use details. Every renderer reads the alternative that matches
 * the kind, so a factory and the renderers must agree on which alternative each kind stores.
 */
#include "forward/error.hpp"

#include <fmt/format.h>

#include "core/debug_format.hpp"

namespace holvex_desktop::forward {

using holvex::core::Error;

ForwardError ForwardError::connection(Error error) {
    return {Kind::Connection, std::move(error)};
}

ForwardError ForwardError::connection_not_found(std::string connection_id) {
    return {Kind::ConnectionNotFound, std::move(connection_id)};
}

ForwardError ForwardError::listener(Error error) {
    return {Kind::Listener, std::move(error)};
}

// The source error is kept beside the address, though display shows only the ip and port.
ForwardError ForwardError::listener_address_in_use(Error source, std::string ip, std::uint16_t port) {
    return {Kind::ListenerAddressInUse, AddressInUse{std::move(source), std::move(ip), port}};
}

ForwardError ForwardError::other(Error error) {
    return {Kind::Other, std::move(error)};
}

std::string ForwardError::display() const {
    switch (kind_) {
        case Kind::Connection: return "connection error: " + std::get<Error>(payload_).message();
        case Kind::ConnectionNotFound: return "connection not found: " + std::get<std::string>(payload_);
        case Kind::Listener: return "failed to start listener: " + std::get<Error>(payload_).message();
        case Kind::ListenerAddressInUse: {
            const auto& p = std::get<AddressInUse>(payload_);
            return fmt::format("address already in use: {}:{}", p.ip, p.port);
        }
        case Kind::Other: return "forward error: " + std::get<Error>(payload_).message();
    }
    // Reached only for a kind value outside the enumerators, and yields an empty string.
    return {};
}

std::string_view ForwardError::title() const {
    switch (kind_) {
        case Kind::Connection: return "Connection error";
        case Kind::ConnectionNotFound: return "Connection not found";
        case Kind::Listener: return "Local listener error";
        case Kind::ListenerAddressInUse: return "Port already in use";
        case Kind::Other: return "Forward error";
    }
    return {};
}

std::string ForwardError::debug() const {
    switch (kind_) {
        case Kind::Connection: return "Connection(" + std::get<Error>(payload_).debug() + ")";
        case Kind::ConnectionNotFound:
            // Quoted through debug_quote here, while display writes the id bare.
            return "ConnectionNotFound(" + holvex::core::debug_quote(std::get<std::string>(payload_)) + ")";
        case Kind::Listener: return "Listener(" + std::get<Error>(payload_).debug() + ")";
        case Kind::ListenerAddressInUse: {
            const auto& p = std::get<AddressInUse>(payload_);
            // Doubled braces are literal braces in fmt, so this yields "ListenerAddressInUse {
            // source: ..., ip: ..., port: ... }" with a quoted ip.
            return fmt::format("ListenerAddressInUse {{ source: {}, ip: {}, port: {} }}", p.source.debug(),
                               holvex::core::debug_quote(p.ip), p.port);
        }
        case Kind::Other: return "Other(" + std::get<Error>(payload_).debug() + ")";
    }
    return {};
}

}  // namespace holvex_desktop::forward
