#pragma once

// A Kubernetes API client: HTTPS (or plain HTTP when the server URL says so)
// with the cluster's TLS settings and the user's credentials, keep-alive
// connections pooled. Copies of a Client share one pool and one credential
// state; a client may be used from any number of coroutines at once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "kube/kubeconfig.hpp"

namespace holvex::kube {

struct UpgradeConnection;  // kube/connection.hpp

// Query parameters, URL-encoded by the client.
using Query = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
    std::size_t max_reply_bytes = 64 * 1024 * 1024;
    std::size_t max_idle_connections = 8;
    // Time limits as kubectl's transport has them. A connection that is open
    // (a pooled one, a running port-forward stream) has none.
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds tls_handshake_timeout = std::chrono::seconds(10);
    // From the upgrade request to the server's answer (the WebSocket handshake).
    std::chrono::milliseconds upgrade_timeout = std::chrono::seconds(10);
    // A credential plugin still running after this is killed.
    std::chrono::milliseconds exec_plugin_timeout = std::chrono::seconds(60);
};

// The URL of an API server, split.
struct ServerUrl {
    bool tls = true;
    std::string host;  // without brackets for IPv6
    std::string port;
    std::string path_prefix;  // without a trailing slash

    static core::Result<ServerUrl> parse(std::string_view url);
};

// "a=1&b=x%3Dy" for {{"a","1"},{"b","x=y"}}; empty for no parameters.
std::string encode_query(const Query& query);

class Client {
public:
    // Reads the certificate files the configuration names; nothing is sent yet.
    static core::Result<Client> create(boost::asio::any_io_executor executor, const ClusterConfig& config,
                                       ClientOptions options = {});

    // Coroutines of this library take their arguments by value, so an
    // awaitable may be awaited after the caller's temporaries are gone.
    // GET `path` (such as /api/v1/namespaces) and decode the JSON reply. A
    // Status reply or an unsuccessful HTTP status is an error with the
    // cluster's message.
    boost::asio::awaitable<core::Result<boost::json::value>> get_json(std::string path, Query query = {}) const;

    // A fresh connection (never pooled) for a request that upgrades to
    // another protocol, such as the port-forward WebSocket. Await it on a
    // strand: its TLS handshake races a timer.
    boost::asio::awaitable<core::Result<UpgradeConnection>> open_upgrade() const;

    const std::string& default_namespace() const;
    boost::asio::any_io_executor executor() const;

    // Number of kept-alive connections waiting for reuse.
    std::size_t idle_connections() const;

    struct State;

private:
    explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace holvex::kube
