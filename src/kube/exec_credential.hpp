#pragma once

// Credential plugins (client.authentication.k8s.io ExecCredential): the
// plugin runs as an argv vector, never through a shell, and its standard
// output is one ExecCredential object.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "kube/kubeconfig.hpp"

namespace holvex::kube {

struct ExecCredential {
    std::optional<std::string> token;
    std::optional<std::string> client_certificate_data;
    std::optional<std::string> client_key_data;
    std::optional<std::chrono::system_clock::time_point> expiration;
};

// Reads the plugin's output; `api_version` is the version the kubeconfig asked for.
core::Result<ExecCredential> parse_exec_credential(std::string_view json, std::string_view api_version);

// Runs the plugin without blocking the calling thread and reads its credential.
// A plugin that has not ended within `limit` is killed; so is one whose run is
// cancelled. Either way it is reaped without blocking a thread.
boost::asio::awaitable<core::Result<ExecCredential>> run_exec_plugin(boost::asio::any_io_executor executor,
                                                                     ExecPlugin plugin,
                                                                     std::chrono::milliseconds limit);

// An RFC 3339 time such as 2026-01-02T03:04:05Z or 2026-01-02T03:04:05.5+01:00.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace holvex::kube
