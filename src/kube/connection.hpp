#pragma once

// A connection to the API server for requests: plain TCP or TLS over TCP;
// and one for a request that upgrades to a long-lived stream.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kube/wire.hpp"

namespace holvex::kube {

struct Connection {
    std::shared_ptr<boost::asio::ssl::context> tls;  // null on plain HTTP; outlives `secure`
    std::optional<boost::beast::tcp_stream> plain;
    // Asio's TLS stream rather than Beast's wrapper, whose WebSocket teardown
    // clang cannot resolve.
    std::optional<boost::asio::ssl::stream<boost::beast::tcp_stream>> secure;
    boost::beast::flat_buffer buffer;
};

// A fresh connection for an upgraded request, with what its request carries.
// It is opened before the request's target is known, so that its handshakes
// may overlap the requests that find the target.
struct UpgradeConnection {
    std::unique_ptr<Wire> wire;
    std::string path_prefix;                        // of the server URL, before the request's path
    std::string host;                               // Host header
    std::string authorization;                      // Authorization header, or empty
    std::chrono::milliseconds handshake_timeout{};  // for the upgrade's own handshake
};

}  // namespace holvex::kube
