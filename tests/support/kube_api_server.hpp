#pragma once

// A Kubernetes API server for tests: HTTPS on 127.0.0.1 (a kernel-chosen
// port) with a certificate authority of its own, users known by bearer token
// or client certificate, per-user rights, and in-memory namespaces,
// services, pods and endpoint slices served in the API's own JSON forms,
// with the discovery documents kubectl reads, and pod port-forwards over the
// v4.channel.k8s.io WebSocket to local TCP backends. Runs on a thread of its own;
// every method may be called from the test while it serves.

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_ca.hpp"

namespace holvex::test {

enum class Resource { namespaces, services, pods, endpointslices };

// One right: verb ("list", "get", and "portforward" on pods) on a resource, in one namespace or
// (namespace empty) in all namespaces and at the cluster scope.
struct Permission {
    std::string verb;
    Resource resource;
    std::string namespace_;
};

// Everything on everything.
std::vector<Permission> all_permissions();

// A reply that replaces the server's own for matching requests.
struct RawReply {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    bool truncated = false;              // announce the whole body, send half of it, close
    std::chrono::milliseconds delay{0};  // wait this long before answering (an upgrade, then served as usual)
};

class KubeApiServer {
public:
    struct Options {
        bool tls = true;
        // Port-forward messages cut into small frames, each data message
        // after a ping: what a server may do, though API servers do not.
        bool fragment_and_ping = false;
    };

    KubeApiServer();
    explicit KubeApiServer(Options options);
    ~KubeApiServer();
    KubeApiServer(const KubeApiServer&) = delete;
    KubeApiServer& operator=(const KubeApiServer&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // https://127.0.0.1:PORT (http:// without TLS)
    const TestCa& ca() const;

    void add_token_user(const std::string& token, const std::string& user,
                        std::vector<Permission> rights = all_permissions());
    // Issues a client certificate whose subject names `user`.
    CertifiedKey add_certificate_user(const std::string& user, std::vector<Permission> rights = all_permissions());

    // Objects are given in their API JSON form; the server fills in uid,
    // resourceVersion and creationTimestamp. Namespaced objects name their
    // namespace in metadata.namespace. put replaces an object of the same name.
    void add_namespace(const std::string& name);
    void put(Resource resource, boost::json::object object);
    bool remove(Resource resource, const std::string& namespace_, const std::string& name);

    // Port-forwards to container port `port` of the pod reach 127.0.0.1:`backend`.
    void set_pod_backend(const std::string& namespace_, const std::string& pod, std::uint16_t port,
                         std::uint16_t backend);
    // Port-forwards to container port `port` of the pod get `text` on the
    // error channel `times` times, then the WebSocket is closed.
    void set_pod_error(const std::string& namespace_, const std::string& pod, std::uint16_t port, std::string text,
                       std::size_t times = 1);

    // Requests whose target (path and query as sent) the hook answers get its reply.
    using Hook = std::function<std::optional<RawReply>(const std::string& target)>;
    void set_hook(Hook hook);

    // Targets of the API requests served so far, in order.
    std::vector<std::string> requests() const;
    std::size_t connections_accepted() const;
    // The CPU time its thread has used so far, for benchmarks to set beside theirs.
    std::chrono::duration<double> cpu_time() const;

    // Kubeconfig texts with embedded data, for a token user or a certificate user.
    std::string kubeconfig_for_token(const std::string& token) const;
    std::string kubeconfig_for_certificate(const CertifiedKey& key) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace holvex::test
