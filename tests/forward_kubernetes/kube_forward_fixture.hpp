#pragma once

// Pieces of the Kubernetes forward tests: pod backends that say who they are,
// a blocking local client with a time limit, and API objects in JSON form.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "forward/kubernetes/kubernetes.hpp"
#include "support/kube_api_server.hpp"

namespace holvex::test::kube_forward {

namespace asio = boost::asio;
namespace bj = boost::json;
using asio::ip::tcp;

// A TCP service on 127.0.0.1 that backs a pod port: sends `tag` to every new
// connection, then echoes. With close_after_first it closes after the first
// echo (so that the pod side of a port-forward ends).
class Backend {
public:
    explicit Backend(std::string tag = "", bool close_after_first = false)
        : tag_(std::move(tag)), close_after_first_(close_after_first) {
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Backend() {
        asio::post(io_, [this] { io_.stop(); });
        thread_.join();
    }
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    static constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(tuple_awaitable);
            if (ec) co_return;
            ++connections_;
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        if (!tag_.empty()) {
            auto [ec, n] = co_await asio::async_write(socket, asio::buffer(tag_), tuple_awaitable);
            if (ec) co_return;
        }
        std::array<char, 8192> buffer;
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), tuple_awaitable);
            if (ec) break;
            auto [wec, written] = co_await asio::async_write(socket, asio::buffer(buffer.data(), n), tuple_awaitable);
            if (wec || close_after_first_) break;
        }
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    }

    std::string tag_;
    bool close_after_first_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// A plain blocking client whose reads give up after a time limit.
class LocalClient {
public:
    explicit LocalClient(std::uint16_t port, std::chrono::milliseconds read_limit = std::chrono::seconds(10)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        timeval limit{static_cast<time_t>(read_limit.count() / 1000),
                      static_cast<suseconds_t>(read_limit.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LocalClient() { ::close(fd_); }
    LocalClient(const LocalClient&) = delete;
    LocalClient& operator=(const LocalClient&) = delete;

    bool connected() const { return connected_; }

    void send(std::string_view data) {
        while (!data.empty()) {
            const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

    // Exactly `n` bytes, or fewer when the stream ends or the time limit passes.
    std::string read(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            std::array<char, 8192> buffer;
            const auto got = ::recv(fd_, buffer.data(), std::min(buffer.size(), n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer.data(), static_cast<std::size_t>(got));
        }
        return out;
    }

    // Everything until the end of the stream (a reset counts as the end);
    // nothing when the time limit passes first.
    std::optional<std::string> read_to_end() {
        std::string out;
        for (;;) {
            std::array<char, 8192> buffer;
            const auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got == 0) return out;
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
                return out;
            }
            out.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

inline bj::object meta(std::string_view name, std::string_view ns, bj::object labels = {}) {
    bj::object out{{"name", name}, {"namespace", ns}};
    if (!labels.empty()) out["labels"] = std::move(labels);
    return out;
}

inline bj::object service_port(std::string_view name, int port, bj::value target) {
    bj::object out{{"name", name}, {"protocol", "TCP"}, {"port", port}};
    if (!target.is_null()) out["targetPort"] = std::move(target);
    return out;
}

// A service of `ns`; a null selector leaves it out (the endpoint-slice path).
inline bj::object service(std::string_view name, std::string_view ns, bj::value selector, bj::array ports) {
    bj::object spec{{"type", "ClusterIP"}, {"ports", std::move(ports)}};
    if (!selector.is_null()) spec["selector"] = std::move(selector);
    return bj::object{{"metadata", meta(name, ns)}, {"spec", std::move(spec)}};
}

inline bj::object container(std::string_view name, bj::array ports = {}) {
    bj::object out{{"name", name}};
    if (!ports.empty()) out["ports"] = std::move(ports);
    return out;
}

inline bj::object container_port(std::string_view name, int port) {
    return bj::object{{"name", name}, {"containerPort", port}, {"protocol", "TCP"}};
}

inline bj::object pod(std::string_view name, std::string_view ns, bj::object labels, bj::array containers) {
    return bj::object{{"metadata", meta(name, ns, std::move(labels))},
                      {"spec", bj::object{{"containers", std::move(containers)}}},
                      {"status", bj::object{{"phase", "Pending"}}}};
}

// An endpoint slice of `service` whose one endpoint refers to `ref`.
inline bj::object endpoint_slice(std::string_view name, std::string_view ns, std::string_view service, bj::value ref) {
    bj::object endpoint{{"addresses", bj::array{"10.0.0.7"}}};
    if (!ref.is_null()) endpoint["targetRef"] = std::move(ref);
    return bj::object{{"metadata", meta(name, ns, bj::object{{"kubernetes.io/service-name", service}})},
                      {"addressType", "IPv4"},
                      {"endpoints", bj::array{std::move(endpoint)}}};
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
        return {"c1", "cluster", holvex_desktop::forward::kubernetes::YamlConfig{server.kubeconfig_for_token("admin-token")}};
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
