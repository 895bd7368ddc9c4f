/*
 * Reads and writes the Kubernetes forward items and connections as JSON. Each record type has one
 * field form, built once, that both its decoder and encoder use. A connection's configuration is a
 * union tagged by "type" over infer, path and yaml, and the yaml text is a secret stored under one
 * of two keys. The forward target has a single kind. It is read by checking its "type" tag and
 * then decoding the remaining fields as a plain record, and it is written by putting the tag first
 * and appending those fields.
 */
#include "model/kubernetes.hpp"

#include "core/json/union.hpp"

namespace holvex_desktop::forward::kubernetes {

namespace json = holvex::core::json;

namespace {

using json::field;

// This is the only tag a KubernetesForward accepts, and its encoder always writes it.
constexpr std::string_view forward_variants[] = {"service"};
// Listed in the order of KubernetesConfig's alternatives (infer, path, yaml), because the union
// reader and writer pair names with alternatives by position.
constexpr std::string_view config_variants[] = {"infer", "path", "yaml"};
// The two keys the yaml text can be stored under. The decoder and encoder of YamlConfig share this
// one pair, so they use the same names.
constexpr json::SecretKeys yaml_keys{"yaml", "protectedYaml"};

const json::RecordForm<KubernetesForwardPort>& forward_port_form() {
    static const json::RecordForm<KubernetesForwardPort> form{
        "struct KubernetesForwardPort",
        {
            field("localPort", &KubernetesForwardPort::local_port),
            field("localHost", &KubernetesForwardPort::local_host),
        }};
    return form;
}

// The fields of the variant "service", after its tag.
const json::RecordForm<KubernetesForward>& service_forward_form() {
    // Holds only the fields after the "type" tag; the tag is checked and written outside this
    // form. The member `namespace_` carries an underscore because namespace is a C++ keyword,
    // while its JSON key stays "namespace".
    static const json::RecordForm<KubernetesForward> form{"struct variant KubernetesForward::Service",
                                                          {
                                                              field("namespace", &KubernetesForward::namespace_),
                                                              field("service", &KubernetesForward::service),
                                                              field("ports", &KubernetesForward::ports),
                                                          }};
    return form;
}

const json::RecordForm<KubernetesForwardItem>& forward_item_form() {
    static const json::RecordForm<KubernetesForwardItem> form{
        "struct KubernetesForwardItem",
        {
            field("id", &KubernetesForwardItem::id),
            field("name", &KubernetesForwardItem::name),
            field("connectionId", &KubernetesForwardItem::connection_id),
            field("forwards", &KubernetesForwardItem::forwards),
        }};
    return form;
}

const json::RecordForm<PathConfig>& path_config_form() {
    static const json::RecordForm<PathConfig> form{"struct variant KubernetesConfig::Path",
                                                   {field("path", &PathConfig::path)}};
    return form;
}

const json::RecordForm<KubernetesConnection>& connection_form() {
    static const json::RecordForm<KubernetesConnection> form{"struct KubernetesConnection",
                                                             {
                                                                 field("id", &KubernetesConnection::id),
                                                                 field("name", &KubernetesConnection::name),
                                                                 field("config", &KubernetesConnection::config),
                                                             }};
    return form;
}

}  // namespace

json::DecodeStatus json_decode(json::Decoder& d, KubernetesForwardPort& out) {
    return json::read_record(d, out, forward_port_form());
}

json::DecodeStatus json_decode(json::Decoder& d, KubernetesForward& out) {
    // The tag must be one of forward_variants; a failed tag read ends the decode here, before any
    // field is read.
    HOLVEX_TRY(auto tagged, json::read_tagged(d, "type", "internally tagged enum KubernetesForward", forward_variants));
    // The fields left after the tag are decoded as a record by a fresh decoder that is handed the
    // outer decoder's secrets.
    json::ContentDecoder variant(std::move(tagged.fields), d.secrets());
    return json::read_record(variant, out, service_forward_form());
}

json::DecodeStatus json_decode(json::Decoder& d, KubernetesForwardItem& out) {
    return json::read_record(d, out, forward_item_form());
}

// Only the unit form is accepted; the empty struct has nothing to fill.
json::DecodeStatus json_decode(json::Decoder& d, InferConfig&) {
    return json::read_unit_variant(d, "unit variant KubernetesConfig::Infer");
}

json::DecodeStatus json_decode(json::Decoder& d, PathConfig& out) {
    return json::read_record(d, out, path_config_form());
}

// The file form keeps the text protected; a clear one, as older files hold,
// is read as it is.
json::DecodeStatus json_decode(json::Decoder& d, YamlConfig& out) {
    return json::read_secret_variant(d, out.yaml, "struct variant KubernetesConfig::Yaml", yaml_keys);
}

json::DecodeStatus json_decode(json::Decoder& d, KubernetesConfig& out) {
    return json::read_union(d, out, "type", "internally tagged enum KubernetesConfig", config_variants);
}

json::DecodeStatus json_decode(json::Decoder& d, KubernetesConnection& out) {
    return json::read_record(d, out, connection_form());
}

boost::json::value json_encode(const KubernetesForwardPort& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, forward_port_form());
}

boost::json::value json_encode(const KubernetesForward& v, json::WriteContext& ctx) {
    // The tag always comes first. For namespace "default" and service "web", the result starts
    // {"type":"service","namespace":"default","service":"web"}, followed by the ports, with the
    // form's fields appended in the form's order by write_fields.
    boost::json::object out{{"type", forward_variants[0]}};
    json::write_fields(out, v, ctx, service_forward_form());
    return out;
}

boost::json::value json_encode(const KubernetesForwardItem& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, forward_item_form());
}

// This type has no fields, so it encodes to an empty object; the "type" key is given to
// write_union by the KubernetesConfig encoder and is not added here.
boost::json::value json_encode(const InferConfig&, json::WriteContext&) {
    return boost::json::object();
}

boost::json::value json_encode(const PathConfig& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, path_config_form());
}

boost::json::value json_encode(const YamlConfig& v, json::WriteContext& ctx) {
    return json::write_secret_variant(v.yaml, yaml_keys, ctx);
}

boost::json::value json_encode(const KubernetesConfig& v, json::WriteContext& ctx) {
    // The held configuration is written under the name at its own position in config_variants.
    return json::write_union(v, "type", config_variants, ctx);
}

boost::json::value json_encode(const KubernetesConnection& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, connection_form());
}

}  // namespace holvex_desktop::forward::kubernetes
