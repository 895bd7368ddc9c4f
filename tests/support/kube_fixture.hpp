#pragma once

// Small helpers of the Kubernetes tests: a temporary folder, running a
// coroutine to its end, and running a peer program with a time limit.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "kube/kubeconfig.hpp"

namespace holvex::test::kube_support {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& relative, const std::string& content, bool executable = false) const;

private:
    std::filesystem::path path_;
};

// Runs `task` on a fresh io_context with two worker threads until it ends;
// one that takes longer than `limit` is abandoned with an exception.
template <class T>
T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    std::thread helper([&] { io.run_for(limit); });
    io.run_for(limit);
    helper.join();
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        throw std::runtime_error("the coroutine did not finish in time");
    return future.get();
}

// A TCP echo service on 127.0.0.1 (kernel-chosen port), on a thread of its
// own. With close_after_first it answers one read and then closes.
class EchoServer {
public:
    explicit EchoServer(bool close_after_first = false);
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    std::uint16_t port() const { return port_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

struct ProcessResult {
    int exit_code = -1;  // -1 when it was killed for taking too long
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs argv (no shell) with the given extra environment, at most `limit`.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          std::chrono::seconds limit = std::chrono::seconds(60));

// The cluster configuration of a kubeconfig text's current context; throws on failure.
inline kube::ClusterConfig config_from(const std::string& yaml) {
    auto kubeconfig = kube::parse_kubeconfig(yaml);
    if (!kubeconfig) throw std::runtime_error(kubeconfig.error().debug());
    auto config = kube::select_current_context(*kubeconfig);
    if (!config) throw std::runtime_error(config.error().debug());
    return *config;
}

}  // namespace holvex::test::kube_support
