#pragma once

// Pieces of the Kubernetes forward tests: pod backends that say who they are,
// a blocking local client with a time limit, and API objects in JSON form.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "model/kubernetes.hpp"
#include "support/kube_api_server.hpp"
#include "support/local_client.hpp"

namespace holvex::test::kube_forward {

// A TCP service on 127.0.0.1 that backs a pod port: sends `tag` to every new
// connection, then echoes. With close_after_first it closes after the first
// echo (so that the pod side of a port-forward ends).
class Backend {
public:
    explicit Backend(std::string tag = "", bool close_after_first = false)
        : tag_(std::move(tag)), close_after_first_(close_after_first) {
        port_ = acceptor_.local_endpoint().port();
        boost::asio::co_spawn(io_, accept(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Backend() {
        boost::asio::post(io_, [this] { io_.stop(); });
        thread_.join();
    }
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    boost::asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(holvex::core::use_tuple);
            if (ec) co_return;
            ++connections_;
            boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
        if (!tag_.empty()) {
            auto [ec, n] =
                co_await boost::asio::async_write(socket, boost::asio::buffer(tag_), holvex::core::use_tuple);
            if (ec) co_return;
        }
        std::array<char, 8192> buffer;
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(boost::asio::buffer(buffer), holvex::core::use_tuple);
            if (ec) break;
            auto [wec, written] = co_await boost::asio::async_write(socket, boost::asio::buffer(buffer.data(), n),
                                                                    holvex::core::use_tuple);
            if (wec || close_after_first_) break;
        }
        boost::system::error_code ignored;
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    }

    std::string tag_;
    bool close_after_first_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{
        io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

inline boost::json::object meta(std::string_view name, std::string_view ns, boost::json::object labels = {}) {
    boost::json::object out{{"name", name}, {"namespace", ns}};
    if (!labels.empty()) out["labels"] = std::move(labels);
    return out;
}

inline boost::json::object service_port(std::string_view name, int port, boost::json::value target) {
    boost::json::object out{{"name", name}, {"protocol", "TCP"}, {"port", port}};
    if (!target.is_null()) out["targetPort"] = std::move(target);
    return out;
}

// A service of `ns`; a null selector leaves it out (the endpoint-slice path).
inline boost::json::object service(std::string_view name, std::string_view ns, boost::json::value selector,
                                   boost::json::array ports) {
    boost::json::object spec{{"type", "ClusterIP"}, {"ports", std::move(ports)}};
    if (!selector.is_null()) spec["selector"] = std::move(selector);
    return boost::json::object{{"metadata", meta(name, ns)}, {"spec", std::move(spec)}};
}

inline boost::json::object container(std::string_view name, boost::json::array ports = {}) {
    boost::json::object out{{"name", name}};
    if (!ports.empty()) out["ports"] = std::move(ports);
    return out;
}

inline boost::json::object container_port(std::string_view name, int port) {
    return boost::json::object{{"name", name}, {"containerPort", port}, {"protocol", "TCP"}};
}

inline boost::json::object pod(std::string_view name, std::string_view ns, boost::json::object labels,
                               boost::json::array containers) {
    return boost::json::object{{"metadata", meta(name, ns, std::move(labels))},
                               {"spec", boost::json::object{{"containers", std::move(containers)}}},
                               {"status", boost::json::object{{"phase", "Pending"}}}};
}

// An endpoint slice of `service` whose one endpoint refers to `ref`.
inline boost::json::object endpoint_slice(std::string_view name, std::string_view ns, std::string_view service,
                                          boost::json::value ref) {
    boost::json::object endpoint{{"addresses", boost::json::array{"10.0.0.7"}}};
    if (!ref.is_null()) endpoint["targetRef"] = std::move(ref);
    return boost::json::object{
        {"metadata", meta(name, ns, boost::json::object{{"kubernetes.io/service-name", service}})},
        {"addressType", "IPv4"},
        {"endpoints", boost::json::array{std::move(endpoint)}}};
}

// A test API server with a namespace "default" and an all-powerful token
// user, and a runtime to run the forwards on.
class ClusterTest : public ::testing::Test {
protected:
    using KubernetesConnection = holvex_desktop::forward::kubernetes::KubernetesConnection;

    ClusterTest() {
        server.add_namespace("default");
        server.add_token_user("admin-token", "admin");
    }

    KubernetesConnection connection() const {
        return {"c1", "cluster",
                holvex_desktop::forward::kubernetes::YamlConfig{server.kubeconfig_for_token("admin-token")}};
    }

    // The targets the server was asked for, from the `first`-th on.
    std::vector<std::string> requests_from(std::size_t first) const {
        auto all = server.requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }

    holvex::core::Runtime runtime{2, 2};
    holvex::test::KubeApiServer server;
};

}  // namespace holvex::test::kube_forward
