/*
 * Checks that the Kubernetes resource decoders turn JSON list replies into typed objects, keeping
 * an absent or null field apart from a present empty one, and that a wrongly shaped reply fails
 * with the dotted path of the offending field. It then checks the debug text form of each type,
 * the label selector text and the escaping of a single URL path segment. Each test builds its
 * input in place and compares exact values or exact strings.
 */
#include "kube/resources.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace holvex::kube {
namespace {

namespace json = boost::json;

// boost::json::parse without an error code throws on malformed text, so every reply here is
// well-formed JSON and only the decoders can fail.
json::value parse(std::string_view text) {
    return json::parse(text);
}

// All four items are kept even when metadata or spec is missing: an item with no spec gets an
// absent spec, and one with empty metadata has no name.
TEST(Decode, ServiceKeepsAbsentApartFromEmpty) {
    const auto list = decode_service_list(parse(R"({"kind":"ServiceList","apiVersion":"v1",
        "metadata":{"resourceVersion":"42"},
        "items":[
          {"metadata":{"name":"web","namespace":"team","labels":{"app":"web"}},
           "spec":{"selector":{"app":"web","tier":"db"},"type":"ClusterIP",
                   "ports":[{"name":"http","protocol":"TCP","port":80,"targetPort":8080},
                            {"port":443,"targetPort":"https"},
                            {"name":"","protocol":"UDP","port":53}]}},
          {"metadata":{"name":"ext"},"spec":{"ports":[],"selector":{}}},
          {"metadata":{"name":"bare"},"spec":{"ports":null}},
          {"metadata":{}}
        ]})"));
    ASSERT_TRUE(list) << list.error().debug();
    EXPECT_EQ(list->resource_version, "42");
    ASSERT_EQ(list->items.size(), 4u);
    const Service& web = list->items[0];
    EXPECT_EQ(web.metadata.namespace_, "team");
    EXPECT_EQ(web.spec->selector, (Labels{{"app", "web"}, {"tier", "db"}}));
    const auto& ports = *web.spec->ports;
    ASSERT_EQ(ports.size(), 3u);
    // An integer targetPort decodes as the integer alternative and a text one as the string
    // alternative.
    EXPECT_EQ(ports[0].target_port, IntOrString{8080});
    EXPECT_EQ(ports[1].target_port, IntOrString{std::string("https")});
    // A missing name is absent, while an empty name stays a present empty string.
    EXPECT_FALSE(ports[1].name);
    EXPECT_EQ(ports[2].name, "");
    EXPECT_FALSE(ports[2].target_port);

    EXPECT_EQ(list->items[1].spec->ports, std::vector<ServicePort>{});  // present, empty
    EXPECT_EQ(list->items[1].spec->selector, Labels{});
    // ports null reads the same as a missing key, but an empty list stays present and empty.
    EXPECT_FALSE(list->items[2].spec->ports);  // null reads as absent
    EXPECT_FALSE(list->items[2].spec->selector);
    EXPECT_FALSE(list->items[3].spec);
    EXPECT_FALSE(list->items[3].metadata.name);
}

TEST(Decode, PodsEndpointSlicesAndNamespaces) {
    const auto pods = decode_pod_list(parse(R"({"items":[
        {"metadata":{"name":"p"},"spec":{"containers":[
            {"name":"a"},
            {"name":"b","ports":[{"name":"web","containerPort":8080,"protocol":"TCP"},{"containerPort":9000}]}]}},
        {"metadata":{}}]})"));
    ASSERT_TRUE(pods) << pods.error().debug();
    const auto& containers = pods->items[0].spec->containers;
    // A container without ports has absent ports; a port without a name has an absent name.
    EXPECT_FALSE(containers[0].ports);
    EXPECT_EQ((*containers[1].ports)[0], (ContainerPort{"web", 8080, "TCP"}));
    EXPECT_FALSE((*containers[1].ports)[1].name);
    EXPECT_FALSE(pods->items[1].spec);

    const auto slices = decode_endpoint_slice_list(parse(R"({"items":[
        {"metadata":{"name":"s"},"addressType":"IPv4","endpoints":[
            {"addresses":["10.0.0.1"],"targetRef":{"kind":"Pod","name":"p","namespace":"x"}},
            {"addresses":[],"targetRef":{}},
            {"addresses":[]}]},
        {"metadata":{"name":"empty"},"endpoints":null}]})"));
    ASSERT_TRUE(slices) << slices.error().debug();
    const auto& endpoints = slices->items[0].endpoints;
    EXPECT_EQ(endpoints[0].target_ref, (ObjectReference{"Pod", "p", "x"}));
    // An empty targetRef object decodes as a default ObjectReference, a missing one as absent.
    EXPECT_EQ(endpoints[1].target_ref, ObjectReference{});
    EXPECT_FALSE(endpoints[2].target_ref);
    // endpoints is a plain list, so null decodes as empty rather than absent; items null does the
    // same for namespaces below.
    EXPECT_TRUE(slices->items[1].endpoints.empty());

    const auto namespaces =
        decode_namespace_list(parse(R"({"items":[{"metadata":{"name":"a"}},{"metadata":{"name":"b"}}]})"));
    ASSERT_TRUE(namespaces);
    EXPECT_EQ(namespaces->items[1].metadata.name, "b");
    EXPECT_TRUE(decode_namespace_list(parse(R"({"items":null})"))->items.empty());
}

// Paths start at reply for lists and at pod for a single pod, with .field for keys and [i] for
// indexes. 4294967296 is 2^32, past a 32-bit integer; 1.5 and the text "80" are refused too, so no
// value is rounded or read from text.
TEST(Decode, WrongShapesNameTheField) {
    struct Case {
        const char* reply;
        const char* error;
    };
    const Case cases[] = {
        {R"([])", "cannot read the service list: reply: expected an object"},
        {R"({"items":{}})", "cannot read the service list: reply.items: expected a list"},
        {R"({"items":[{"metadata":{"name":7}}]})",
         "cannot read the service list: reply.items[0].metadata.name: expected a text"},
        {R"({"items":[{"spec":{"ports":[{"name":"x"}]}}]})",
         "cannot read the service list: reply.items[0].spec.ports[0]: a service port needs a port number"},
        {R"({"items":[{"spec":{"ports":[{"port":4294967296}]}}]})",
         "cannot read the service list: reply.items[0].spec.ports[0].port: expected a 32-bit integer"},
        {R"({"items":[{"spec":{"ports":[{"port":1.5}]}}]})",
         "cannot read the service list: reply.items[0].spec.ports[0].port: expected a 32-bit integer"},
        {R"({"items":[{"spec":{"selector":{"app":1}}}]})",
         "cannot read the service list: reply.items[0].spec.selector.app: expected a text"},
    };
    // port is the field whose absence fails a service port; a port with only a name is refused.
    for (const auto& c : cases) {
        const auto list = decode_service_list(parse(c.reply));
        ASSERT_FALSE(list) << c.reply;
        EXPECT_EQ(list.error().message(), c.error);
    }
    const auto pod = decode_pod(parse(R"({"spec":{"containers":[{"ports":[{"containerPort":"80"}]}]}})"));
    ASSERT_FALSE(pod);
    EXPECT_EQ(pod.error().message(),
              "cannot read the pod: pod.spec.containers[0].ports[0].containerPort: expected a 32-bit integer");
}

// debug prints every field in declaration order, absent for an empty optional, texts quoted, and
// an IntOrString bare as a number (8080) or quoted as text ("https").
TEST(DebugForm, ShowsTheWholeObject) {
    Service service;
    service.metadata.name = "web";
    service.metadata.namespace_ = "team";
    service.spec =
        ServiceSpec{Labels{{"app", "web"}},
                    std::vector<ServicePort>{{"http", "TCP", 80, IntOrString{8080}},
                                             {std::nullopt, std::nullopt, 443, IntOrString{std::string("https")}}},
                    std::nullopt};
    EXPECT_EQ(
        debug(service),
        "Service { metadata: ObjectMeta { name: \"web\", namespace: \"team\", labels: absent }, spec: ServiceSpec "
        "{ selector: {\"app\": \"web\"}, ports: [ServicePort { name: \"http\", protocol: \"TCP\", port: 80, "
        "target_port: 8080 }, ServicePort { name: absent, protocol: absent, port: 443, target_port: \"https\" }], "
        "type: absent } }");
    EXPECT_EQ(debug(Service{}),
              "Service { metadata: ObjectMeta { name: absent, namespace: absent, labels: absent }, spec: absent }");

    EndpointSlice slice;
    slice.endpoints.push_back(Endpoint{{"10.0.0.1"}, ObjectReference{"Node", "n1", std::nullopt}});
    EXPECT_EQ(debug(slice),
              "EndpointSlice { metadata: ObjectMeta { name: absent, namespace: absent, labels: absent }, address_type: "
              "absent, endpoints: [Endpoint { addresses: [\"10.0.0.1\"], target_ref: ObjectReference { kind: \"Node\", "
              "name: \"n1\", namespace: absent } }] }");

    Pod pod;
    pod.spec = PodSpec{
        {Container{"main", std::vector<ContainerPort>{{"web", 8080, std::nullopt}}}, Container{"side", std::nullopt}}};
    EXPECT_EQ(debug(pod),
              "Pod { metadata: ObjectMeta { name: absent, namespace: absent, labels: absent }, spec: PodSpec { "
              "containers: [Container { name: \"main\", ports: [ContainerPort { name: \"web\", container_port: 8080, "
              "protocol: absent }] }, Container { name: \"side\", ports: absent }] } }");
    EXPECT_EQ(debug(Namespace{}),
              "Namespace { metadata: ObjectMeta { name: absent, namespace: absent, labels: absent } }");
}

TEST(DebugForm, TextsMapsAndSelectors) {
    EXPECT_EQ(debug_text("web"), "\"web\"");
    EXPECT_EQ(debug_text("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
    EXPECT_EQ(debug(Labels{}), "{}");
    // Labels print sorted by key, whatever order they were given in.
    EXPECT_EQ(debug(Labels{{"tier", "db"}, {"app", "web"}}), "{\"app\": \"web\", \"tier\": \"db\"}");
    EXPECT_EQ(label_selector_text(Labels{{"tier", "db"}, {"app", "web"}}), "app=web,tier=db");
    EXPECT_EQ(label_selector_text(Labels{}), "");
    // Keys sort by byte value: 'B' is 0x42 and 'a' 0x61, so B comes first.
    EXPECT_EQ(label_selector_text(Labels{{"B", "1"}, {"a", "2"}}), "B=1,a=2");  // byte order of the keys
}

// Unreserved characters, dots included, pass through inside a longer name, but a segment that is
// exactly "." or ".." is escaped whole to %2E, since such a segment would be removed by URL path
// normalization; other characters become uppercase %XX.
TEST(PathSegment, EscapesEverythingButUnreserved) {
    EXPECT_EQ(path_segment("web-1.x_y~"), "web-1.x_y~");
    EXPECT_EQ(path_segment("a/b?c"), "a%2Fb%3Fc");
    EXPECT_EQ(path_segment(".."), "%2E%2E");
    EXPECT_EQ(path_segment("."), "%2E");
}

}  // namespace
}  // namespace holvex::kube
