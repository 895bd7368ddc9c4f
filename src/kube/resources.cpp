/*
 * Decodes the JSON replies of the Kubernetes API into the typed records declared in the header,
 * fetches lists and single pods through Client, and renders every record in a readable debug form.
 * Decoding walks the reply with Node, which carries the dotted path of each value. Any mismatch
 * throws DecodeFailure from deep inside the walk, and only decode_list and decode_pod catch it,
 * turning it into an error that names the path. The request functions build an escaped path, get
 * the JSON through the client and hand it to the matching decoder. The debug forms are built by
 * Fields and the render overloads, which call back into the public debug functions.
 */
#include "kube/resources.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <limits>

#include "core/debug_format.hpp"
#include "core/percent_encoding.hpp"

namespace holvex::kube {
namespace asio = boost::asio;
namespace json = boost::json;
using core::fail;
using core::Result;

namespace {

// Thrown inside a decoder only; the public decoders turn it into an error.
struct DecodeFailure {
    // The path of the failing value from the root, such as reply.items[2].spec.ports[0].port, kept
    // apart from the message so the catcher can format both.
    std::string path;
    std::string what;
};

// A JSON value with the path that led to it, for error texts.
struct Node {
    const json::value* value;
    std::string path;

    // Throwing lets the nested decoders return plain values rather than results; nothing between
    // here and decode_list or decode_pod catches it.
    [[noreturn]] void fail_here(std::string what) const { throw DecodeFailure{path, std::move(what)}; }

    const json::object& object() const {
        if (!value->is_object()) fail_here("expected an object");
        return value->get_object();
    }
    // A missing field and a null one both read as absent.
    std::optional<Node> field(std::string_view key) const {
        // object() fails first, so asking a field of a non-object is an error rather than an
        // absent field.
        const json::value* v = object().if_contains(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return Node{v, path + "." + std::string(key)};
    }
    std::string text() const {
        if (!value->is_string()) fail_here("expected a text");
        return std::string(value->get_string());
    }
    // Accepts only JSON integers: 80.0 or "80" fail. A uint64 passes only up to INT32_MAX, and an
    // int64 such as 3000000000 is rejected by the range check below.
    std::int32_t int32() const {
        std::int64_t v = 0;
        if (value->is_int64()) {
            v = value->get_int64();
        } else if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(INT32_MAX)) {
            v = static_cast<std::int64_t>(value->get_uint64());
        } else {
            fail_here("expected a 32-bit integer");
        }
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            fail_here("expected a 32-bit integer");
        return static_cast<std::int32_t>(v);
    }
    // The element type is whatever decode returns; each element gets its index in its path, such
    // as reply.items[3], so errors point at the right item.
    template <class F>
    auto list(F decode) const {
        if (!value->is_array()) fail_here("expected a list");
        std::vector<decltype(decode(std::declval<Node>()))> out;
        const json::array& array = value->get_array();
        out.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i)
            out.push_back(decode(Node{&array[i], fmt::format("{}[{}]", path, i)}));
        return out;
    }
};

// Missing and null both give nullopt; a present value that decode rejects still throws, so a wrong
// type is never read as absent.
template <class F>
auto optional_field(const Node& node, std::string_view key, F decode)
    -> std::optional<decltype(decode(std::declval<Node>()))> {
    auto field = node.field(key);
    if (!field) return std::nullopt;
    return decode(*field);
}

std::optional<std::string> optional_text(const Node& node, std::string_view key) {
    return optional_field(node, key, [](const Node& n) { return n.text(); });
}

// Every label value must be a text: {"app": 1} fails at the path
// reply.items[0].metadata.labels.app.
Labels labels(const Node& node) {
    Labels out;
    for (const auto& [key, value] : node.object()) {
        Node entry{&value, node.path + "." + std::string(key)};
        out.emplace(std::string(key), entry.text());
    }
    return out;
}

ObjectMeta object_meta(const Node& node) {
    ObjectMeta out;
    auto meta = node.field("metadata");
    // A missing or null metadata gives an ObjectMeta with every field absent, not an error.
    if (!meta) return out;
    out.name = optional_text(*meta, "name");
    out.namespace_ = optional_text(*meta, "namespace");
    out.labels = optional_field(*meta, "labels", labels);
    return out;
}

IntOrString int_or_string(const Node& node) {
    // A text is kept as a port name; anything else must be a 32-bit integer, so true fails with
    // "expected a 32-bit integer".
    if (node.value->is_string()) return IntOrString{node.text()};
    return IntOrString{node.int32()};
}

ServicePort service_port(const Node& node) {
    ServicePort out;
    out.name = optional_text(node, "name");
    out.protocol = optional_text(node, "protocol");
    auto port = node.field("port");
    // port is required, while every other service port field is optional.
    if (!port) node.fail_here("a service port needs a port number");
    out.port = port->int32();
    out.target_port = optional_field(node, "targetPort", int_or_string);
    return out;
}

ServiceSpec service_spec(const Node& node) {
    ServiceSpec out;
    out.selector = optional_field(node, "selector", labels);
    out.ports = optional_field(node, "ports", [](const Node& n) { return n.list(service_port); });
    out.type = optional_text(node, "type");
    return out;
}

Service service(const Node& node) {
    return Service{object_meta(node), optional_field(node, "spec", service_spec)};
}

ObjectReference object_reference(const Node& node) {
    // Called only for its check, so a targetRef that is not an object fails here.
    node.object();
    return ObjectReference{optional_text(node, "kind"), optional_text(node, "name"), optional_text(node, "namespace")};
}

Endpoint endpoint(const Node& node) {
    Endpoint out;
    // Missing addresses leave an empty vector, so absent and empty are not told apart here, unlike
    // ports.
    if (auto addresses = node.field("addresses"))
        out.addresses = addresses->list([](const Node& n) { return n.text(); });
    out.target_ref = optional_field(node, "targetRef", object_reference);
    return out;
}

EndpointSlice endpoint_slice(const Node& node) {
    EndpointSlice out;
    out.metadata = object_meta(node);
    out.address_type = optional_text(node, "addressType");
    if (auto endpoints = node.field("endpoints")) out.endpoints = endpoints->list(endpoint);
    return out;
}

ContainerPort container_port(const Node& node) {
    ContainerPort out;
    out.name = optional_text(node, "name");
    auto number = node.field("containerPort");
    if (!number) node.fail_here("a container port needs a containerPort");
    out.container_port = number->int32();
    out.protocol = optional_text(node, "protocol");
    return out;
}

Container container(const Node& node) {
    Container out;
    // A missing name becomes the empty text, since Container::name is not optional.
    out.name = optional_text(node, "name").value_or("");
    out.ports = optional_field(node, "ports", [](const Node& n) { return n.list(container_port); });
    return out;
}

PodSpec pod_spec(const Node& node) {
    PodSpec out;
    // Missing containers give an empty vector, while a missing spec leaves Pod::spec absent.
    if (auto containers = node.field("containers")) out.containers = containers->list(container);
    return out;
}

Pod pod(const Node& node) {
    return Pod{object_meta(node), optional_field(node, "spec", pod_spec)};
}

Namespace namespace_item(const Node& node) {
    return Namespace{object_meta(node)};
}

// Shared by all the list decoders. For example, a service whose second item lacks a port number
// gives "cannot read the service list: reply.items[1].spec.ports[0]: a service port needs a port
// number". A missing items field gives an empty list.
template <class T, class F>
Result<List<T>> decode_list(const json::value& reply, std::string_view kind, F decode_item) {
    try {
        Node root{&reply, "reply"};
        List<T> out;
        // The list's own resourceVersion sits under the reply's top-level metadata, not under any
        // item.
        if (auto meta = root.field("metadata")) out.resource_version = optional_text(*meta, "resourceVersion");
        if (auto items = root.field("items")) out.items = items->list(decode_item);
        return out;
    } catch (const DecodeFailure& e) {
        return fail(fmt::format("cannot read the {} list: {}: {}", kind, e.path, e.what));
    }
}

// Debug-form writer: Type { field: value, ... }.
class Fields {
public:
    // Fields("PodSpec").add("containers", "[]").done() gives "PodSpec { containers: [] }"; with no
    // add, done() gives "PodSpec {}".
    explicit Fields(std::string_view type) : out_(type) { out_ += " {"; }
    Fields& add(std::string_view name, const std::string& rendered) {
        out_ += first_ ? " " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        out_ += rendered;
        return *this;
    }
    std::string done() {
        out_ += first_ ? "}" : " }";
        return std::move(out_);
    }

private:
    std::string out_;
    bool first_ = true;
};

// The non-template overloads for texts and 32-bit numbers win over the generic one, so texts are
// quoted and numbers printed bare; records go through the public debug overloads.
std::string render(const std::string& text) {
    return debug_text(text);
}
std::string render(std::int32_t number) {
    return std::to_string(number);
}
template <class T>
std::string render(const T& value) {
    return debug(value);
}
// Example: a vector of two ports renders as "[ServicePort { ... }, ServicePort { ... }]"; an empty
// vector renders as "[]".
template <class T>
std::string render(const std::vector<T>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += render(values[i]);
    }
    return out + "]";
}
template <class T>
std::string render(const std::optional<T>& value) {
    // An absent optional prints absent, so an empty list ("[]") stays distinct from a missing one.
    return value ? render(*value) : "absent";
}

// Example: ns "dev" and "services" give "/api/v1/namespaces/dev/services"; with group_version
// "apis/discovery.k8s.io/v1" the path starts with /apis/discovery.k8s.io/v1 instead.
std::string path_for(std::string_view ns, std::string_view resource, std::string_view group_version = "api/v1") {
    return fmt::format("/{}/namespaces/{}/{}", group_version, path_segment(ns), resource);
}

Query list_query(ListOptions options) {
    Query query;
    // Only selectors that are set are sent, so default ListOptions give an empty query.
    if (options.label_selector) query.emplace_back("labelSelector", *options.label_selector);
    if (options.field_selector) query.emplace_back("fieldSelector", *options.field_selector);
    return query;
}

template <class T>
asio::awaitable<Result<List<T>>> fetch_list(Client client, std::string path, const ListOptions& options,
                                            Result<List<T>> (*decode)(const json::value&)) {
    // A failed request returns its error here, before any decoding.
    HOLVEX_CO_TRY(auto reply, co_await client.get_json(path, list_query(options)));
    co_return decode(reply);
}

}  // namespace

Result<List<Namespace>> decode_namespace_list(const json::value& reply) {
    return decode_list<Namespace>(reply, "namespace", namespace_item);
}
Result<List<Service>> decode_service_list(const json::value& reply) {
    return decode_list<Service>(reply, "service", service);
}
Result<List<EndpointSlice>> decode_endpoint_slice_list(const json::value& reply) {
    return decode_list<EndpointSlice>(reply, "endpoint slice", endpoint_slice);
}
Result<List<Pod>> decode_pod_list(const json::value& reply) {
    return decode_list<Pod>(reply, "pod", pod);
}

// The root path is "pod" rather than "reply", so errors read such as pod.spec.containers[0].name:
// expected a text.
Result<Pod> decode_pod(const json::value& reply) {
    try {
        return pod(Node{&reply, "pod"});
    } catch (const DecodeFailure& e) {
        return fail(fmt::format("cannot read the pod: {}: {}", e.path, e.what));
    }
}

asio::awaitable<Result<List<Namespace>>> list_namespaces(Client client, ListOptions options) {
    // Namespaces are not namespaced, so their path is fixed and not built by path_for.
    co_return co_await fetch_list<Namespace>(client, "/api/v1/namespaces", options, decode_namespace_list);
}

asio::awaitable<Result<List<Service>>> list_services(Client client, std::string ns, ListOptions options) {
    co_return co_await fetch_list<Service>(client, path_for(ns, "services"), options, decode_service_list);
}

asio::awaitable<Result<List<EndpointSlice>>> list_endpoint_slices(Client client, std::string ns, ListOptions options) {
    co_return co_await fetch_list<EndpointSlice>(client, path_for(ns, "endpointslices", "apis/discovery.k8s.io/v1"),
                                                 options, decode_endpoint_slice_list);
}

asio::awaitable<Result<List<Pod>>> list_pods(Client client, std::string ns, ListOptions options) {
    co_return co_await fetch_list<Pod>(client, path_for(ns, "pods"), options, decode_pod_list);
}

asio::awaitable<Result<Pod>> get_pod(Client client, std::string ns, std::string name) {
    // The name is escaped as its own segment, so a name containing "/" cannot reach another
    // resource path.
    HOLVEX_CO_TRY(auto reply, co_await client.get_json(path_for(ns, "pods/" + path_segment(name))));
    co_return decode_pod(reply);
}

// {app: web, tier: db} gives "app=web,tier=db"; an empty map gives the empty text. Keys and values
// are joined as they are, with nothing escaped.
std::string label_selector_text(const Labels& labels) {
    std::string out;
    for (const auto& [key, value] : labels) {
        if (!out.empty()) out += ',';
        out += key + "=" + value;
    }
    return out;
}

std::string path_segment(std::string_view text) {
    auto out = core::percent_encode_component(text);
    // "." and ".." would name another path, not a segment.
    if (out == "." || out == "..") return out == "." ? "%2E" : "%2E%2E";
    return out;
}

std::string debug_text(std::string_view text) {
    return core::debug_quote(text);
}

// {app: web} gives {"app": "web"}; an empty map gives {}.
std::string debug(const Labels& labels) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : labels) {
        if (!first) out += ", ";
        first = false;
        out += debug_text(key) + ": " + debug_text(value);
    }
    return out + "}";
}

std::string debug(const ObjectMeta& v) {
    return Fields("ObjectMeta")
        .add("name", render(v.name))
        .add("namespace", render(v.namespace_))
        .add("labels", render(v.labels))
        .done();
}

std::string debug(const IntOrString& v) {
    // A number prints bare and a name quoted, so 8080 and "8080" stay distinct.
    if (const auto* number = std::get_if<std::int32_t>(&v.value)) return std::to_string(*number);
    return debug_text(std::get<std::string>(v.value));
}

std::string debug(const ServicePort& v) {
    return Fields("ServicePort")
        .add("name", render(v.name))
        .add("protocol", render(v.protocol))
        .add("port", render(v.port))
        .add("target_port", render(v.target_port))
        .done();
}

std::string debug(const ServiceSpec& v) {
    return Fields("ServiceSpec")
        .add("selector", render(v.selector))
        .add("ports", render(v.ports))
        .add("type", render(v.type))
        .done();
}

std::string debug(const Service& v) {
    return Fields("Service").add("metadata", render(v.metadata)).add("spec", render(v.spec)).done();
}

std::string debug(const ObjectReference& v) {
    return Fields("ObjectReference")
        .add("kind", render(v.kind))
        .add("name", render(v.name))
        .add("namespace", render(v.namespace_))
        .done();
}

std::string debug(const Endpoint& v) {
    return Fields("Endpoint").add("addresses", render(v.addresses)).add("target_ref", render(v.target_ref)).done();
}

std::string debug(const EndpointSlice& v) {
    return Fields("EndpointSlice")
        .add("metadata", render(v.metadata))
        .add("address_type", render(v.address_type))
        .add("endpoints", render(v.endpoints))
        .done();
}

std::string debug(const ContainerPort& v) {
    return Fields("ContainerPort")
        .add("name", render(v.name))
        .add("container_port", render(v.container_port))
        .add("protocol", render(v.protocol))
        .done();
}

std::string debug(const Container& v) {
    return Fields("Container").add("name", render(v.name)).add("ports", render(v.ports)).done();
}

std::string debug(const PodSpec& v) {
    return Fields("PodSpec").add("containers", render(v.containers)).done();
}

std::string debug(const Pod& v) {
    return Fields("Pod").add("metadata", render(v.metadata)).add("spec", render(v.spec)).done();
}

std::string debug(const Namespace& v) {
    return Fields("Namespace").add("metadata", render(v.metadata)).done();
}

}  // namespace holvex::kube
