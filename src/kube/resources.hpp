#pragma once

// Typed reads of the API objects the application uses. Only the fields it
// reads are decoded; an optional field keeps "absent" apart from "empty".
// Every record has a debug form that shows the whole record:
//   Service { metadata: ObjectMeta { name: "web", ... }, spec: absent }

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "kube/client.hpp"

namespace holvex::kube {

using Labels = std::map<std::string, std::string>;

struct ObjectMeta {
    std::optional<std::string> name;
    std::optional<std::string> namespace_;
    std::optional<Labels> labels;
    friend bool operator==(const ObjectMeta&, const ObjectMeta&) = default;
};

// A port given by number or by the name of a container port.
struct IntOrString {
    std::variant<std::int32_t, std::string> value;
    friend bool operator==(const IntOrString&, const IntOrString&) = default;
};

struct ServicePort {
    std::optional<std::string> name;
    std::optional<std::string> protocol;
    std::int32_t port = 0;
    std::optional<IntOrString> target_port;
    friend bool operator==(const ServicePort&, const ServicePort&) = default;
};

struct ServiceSpec {
    std::optional<Labels> selector;
    std::optional<std::vector<ServicePort>> ports;
    std::optional<std::string> type;
    friend bool operator==(const ServiceSpec&, const ServiceSpec&) = default;
};

struct Service {
    ObjectMeta metadata;
    std::optional<ServiceSpec> spec;
    friend bool operator==(const Service&, const Service&) = default;
};

struct ObjectReference {
    std::optional<std::string> kind;
    std::optional<std::string> name;
    std::optional<std::string> namespace_;
    friend bool operator==(const ObjectReference&, const ObjectReference&) = default;
};

struct Endpoint {
    std::vector<std::string> addresses;
    std::optional<ObjectReference> target_ref;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct EndpointSlice {
    ObjectMeta metadata;
    std::optional<std::string> address_type;
    std::vector<Endpoint> endpoints;
    friend bool operator==(const EndpointSlice&, const EndpointSlice&) = default;
};

struct ContainerPort {
    std::optional<std::string> name;
    std::int32_t container_port = 0;
    std::optional<std::string> protocol;
    friend bool operator==(const ContainerPort&, const ContainerPort&) = default;
};

struct Container {
    std::string name;
    std::optional<std::vector<ContainerPort>> ports;
    friend bool operator==(const Container&, const Container&) = default;
};

struct PodSpec {
    std::vector<Container> containers;
    friend bool operator==(const PodSpec&, const PodSpec&) = default;
};

struct Pod {
    ObjectMeta metadata;
    std::optional<PodSpec> spec;
    friend bool operator==(const Pod&, const Pod&) = default;
};

struct Namespace {
    ObjectMeta metadata;
    friend bool operator==(const Namespace&, const Namespace&) = default;
};

template <class T>
struct List {
    std::optional<std::string> resource_version;
    std::vector<T> items;
};

struct ListOptions {
    std::optional<std::string> label_selector = {};  // such as app=web,tier=db
    std::optional<std::string> field_selector = {};  // such as metadata.name=web
};

// Decoders of list replies (and of one pod); errors name the failing field.
core::Result<List<Namespace>> decode_namespace_list(const boost::json::value& reply);
core::Result<List<Service>> decode_service_list(const boost::json::value& reply);
core::Result<List<EndpointSlice>> decode_endpoint_slice_list(const boost::json::value& reply);
core::Result<List<Pod>> decode_pod_list(const boost::json::value& reply);
core::Result<Pod> decode_pod(const boost::json::value& reply);

// Requests. Namespace and name are single path segments (escaped as such).
boost::asio::awaitable<core::Result<List<Namespace>>> list_namespaces(Client client, ListOptions options = {});
boost::asio::awaitable<core::Result<List<Service>>> list_services(Client client, std::string ns,
                                                                  ListOptions options = {});
boost::asio::awaitable<core::Result<List<EndpointSlice>>> list_endpoint_slices(Client client, std::string ns,
                                                                               ListOptions options = {});
boost::asio::awaitable<core::Result<List<Pod>>> list_pods(Client client, std::string ns, ListOptions options = {});
boost::asio::awaitable<core::Result<Pod>> get_pod(Client client, std::string ns, std::string name);

// A label selector matching exactly `labels`: key=value pairs in key order, joined by ",".
std::string label_selector_text(const Labels& labels);

// Debug forms: a text in double quotes with \" \\ and control characters
// escaped; a map as {"key": "value", ...} in key order; records as above.
std::string debug_text(std::string_view text);
std::string debug(const Labels& labels);
std::string debug(const ObjectMeta& value);
std::string debug(const IntOrString& value);
std::string debug(const ServicePort& value);
std::string debug(const ServiceSpec& value);
std::string debug(const Service& value);
std::string debug(const ObjectReference& value);
std::string debug(const Endpoint& value);
std::string debug(const EndpointSlice& value);
std::string debug(const ContainerPort& value);
std::string debug(const Container& value);
std::string debug(const PodSpec& value);
std::string debug(const Pod& value);
std::string debug(const Namespace& value);

// One path segment, percent-encoded.
std::string path_segment(std::string_view text);

}  // namespace holvex::kube
