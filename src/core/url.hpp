#pragma once

// An absolute URL parsed by the WHATWG URL Standard's basic URL parser (no base
// URL): scheme, credentials, host (domain, IPv4, IPv6, opaque or empty), port,
// path (segments, or an opaque path for a URL that cannot be a base), query and
// fragment, each kept in its percent-encoded form. International domain
// names of the special schemes are mapped by ICU's UTS #46 processing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace holvex::core {

enum class UrlError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
};

std::string_view name_of(UrlError error);

struct UrlHost {
    enum class Kind { Domain, Opaque, Ipv4, Ipv6, Empty };
    Kind kind = Kind::Empty;
    std::string domain;                   // Domain and Opaque
    std::uint32_t ipv4 = 0;               // Ipv4
    std::array<std::uint16_t, 8> ipv6{};  // Ipv6

    // The host as a URL writes it: "[::1]" for IPv6, dotted decimal for IPv4.
    std::string serialize() const;
    friend bool operator==(const UrlHost&, const UrlHost&) = default;
};

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<UrlHost> host;
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    // The list of segments, or an opaque path (a URL that cannot be a base).
    std::variant<std::vector<std::string>, std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool cannot_be_a_base() const { return std::holds_alternative<std::string>(path); }
    bool is_special() const;
    // "/a/b" for segments, the text itself for an opaque path.
    std::string pathname() const;
    // The host with ":port" when a port is set; empty without host.
    std::string host_and_port() const;
    // The debug form: Url { scheme: .., cannot_be_a_base: .., username: .., host: ..,
    // port: .., path: .., query: .., fragment: .. }; the password is never written.
    std::string debug() const;
};

// Parses `input` as an absolute URL.
std::variant<Url, UrlError> parse_url(std::string_view input);

// The text with the part that the parser reads as a password (":" and what
// follows up to the userinfo's "@") left out, for showing a link that may
// hold one. Works on the text, so that a link that does not parse loses its
// password too; where the text is ambiguous more is left out, never less.
std::string without_password(std::string_view text);

}  // namespace holvex::core
