#pragma once

// One connection to the API server: plain TCP or TLS over TCP. Shared by the
// request path of the client and by WebSocket upgrades.

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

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
struct UpgradeConnection {
    std::unique_ptr<Connection> connection;
    std::string target;         // path prefix, path and query
    std::string host;           // Host header
    std::string authorization;  // Authorization header, or empty
    std::chrono::milliseconds handshake_timeout{};  // for the upgrade's own handshake
};

}  // namespace holvex::kube
