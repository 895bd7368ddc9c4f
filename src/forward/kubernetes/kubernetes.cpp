/*
 * Reads and writes the JSON form of Kubernetes forward items, forwards, ports and connections.
 * Each decoder gives json::read_record a static table of keys and members, with a descriptive name
 * for its errors, and each encoder builds an object with the same keys through object_of. The
 * forward and the config are internally tagged by "type": a forward accepts only "service", and a
 * config takes one of the tags in config_variants, which reading and writing share. The YAML text
 * of a config goes through the secret-variant helpers under yaml_keys in both directions.
 */
#include "forward/kubernetes/kubernetes.hpp"

#include "core/json/union.hpp"

namespace holvex_desktop::forward::kubernetes {

namespace json = holvex::core::json;

namespace {

using json::Field;
using json::field;

// The only tag a forward takes: the decoder refuses any other, and the encoder always writes this
// one.
constexpr std::string_view forward_variants[] = {"service"};
// A single list shared by read_union and write_union, so the decoder and the encoder agree on the
// tag names.
constexpr std::string_view config_variants[] = {"infer", "path", "yaml"};
// The pair of keys the YAML text may sit under, used both by the reader and by the writer of
// YamlConfig.
constexpr json::SecretKeys yaml_keys{"yaml", "protectedYaml"};

// Builds the object in the order the pairs are given; boost::json's emplace leaves an existing key
// alone, so for a key listed twice the first value is kept. The values are copied, because the
// elements of an initializer_list are const.
boost::json::object object_of(std::initializer_list<std::pair<std::string_view, boost::json::value>> entries) {
    boost::json::object out;
    for (auto& [key, value] : entries) out.emplace(key, value);
    return out;
}

}  // namespace

json::DecodeStatus json_decode(json::Decoder& d, KubernetesForwardPort& out) {
    static const Field<KubernetesForwardPort> fields[] = {
        field("localPort", &KubernetesForwardPort::local_port),
        field("localHost", &KubernetesForwardPort::local_host),
    };
    return json::read_record<KubernetesForwardPort>(d, out, "struct KubernetesForwardPort", fields);
}

json::DecodeStatus json_decode(json::Decoder& d, KubernetesForward& out) {
    static const Field<KubernetesForward> fields[] = {
        field("namespace", &KubernetesForward::namespace_),
        field("service", &KubernetesForward::service),
        field("ports", &KubernetesForward::ports),
    };
    // The tag is checked first; only the fields left over from the tagged object are then read as
    // the record.
    HOLVEX_TRY(auto tagged, json::read_tagged(d, "type", "internally tagged enum KubernetesForward", forward_variants));
    // Handing on d.secrets() means the variant's fields are decoded with the same secrets as the
    // enclosing document.
    json::ContentDecoder variant(std::move(tagged.fields), d.secrets());
    return json::read_record<KubernetesForward>(variant, out, "struct variant KubernetesForward::Service", fields);
}

json::DecodeStatus json_decode(json::Decoder& d, KubernetesForwardItem& out) {
    static const Field<KubernetesForwardItem> fields[] = {
        field("id", &KubernetesForwardItem::id),
        field("name", &KubernetesForwardItem::name),
        field("connectionId", &KubernetesForwardItem::connection_id),
        field("forwards", &KubernetesForwardItem::forwards),
    };
    return json::read_record<KubernetesForwardItem>(d, out, "struct KubernetesForwardItem", fields);
}

// Infer carries no data, so the output is left untouched and only the unit form of the input is
// checked.
json::DecodeStatus json_decode(json::Decoder& d, InferConfig&) {
    return json::read_unit_variant(d, "unit variant KubernetesConfig::Infer");
}

json::DecodeStatus json_decode(json::Decoder& d, PathConfig& out) {
    static const Field<PathConfig> fields[] = {field("path", &PathConfig::path)};
    return json::read_record<PathConfig>(d, out, "struct variant KubernetesConfig::Path", fields);
}

// The file form keeps the text protected; a clear one, as older files hold,
// is read as it is.
json::DecodeStatus json_decode(json::Decoder& d, YamlConfig& out) {
    return json::read_secret_variant(d, out.yaml, "struct variant KubernetesConfig::Yaml", yaml_keys);
}

json::DecodeStatus json_decode(json::Decoder& d, KubernetesConfig& out) {
    // The alternative is chosen from the "type" tag, which must be one of config_variants.
    return json::read_union(d, out, "type", "internally tagged enum KubernetesConfig", config_variants);
}

json::DecodeStatus json_decode(json::Decoder& d, KubernetesConnection& out) {
    static const Field<KubernetesConnection> fields[] = {
        field("id", &KubernetesConnection::id),
        field("name", &KubernetesConnection::name),
        field("config", &KubernetesConnection::config),
    };
    return json::read_record<KubernetesConnection>(d, out, "struct KubernetesConnection", fields);
}

boost::json::value json_encode(const KubernetesForwardPort& v, json::WriteContext& ctx) {
    return object_of({{"localPort", json_encode(v.local_port, ctx)}, {"localHost", json_encode(v.local_host, ctx)}});
}

boost::json::value json_encode(const KubernetesForward& v, json::WriteContext& ctx) {
    // "type" is written as a literal "service", which matches the one tag the decoder accepts.
    return object_of({{"type", "service"},
                      {"namespace", json_encode(v.namespace_, ctx)},
                      {"service", json_encode(v.service, ctx)},
                      {"ports", json_encode(v.ports, ctx)}});
}

boost::json::value json_encode(const KubernetesForwardItem& v, json::WriteContext& ctx) {
    return object_of({{"id", json_encode(v.id, ctx)},
                      {"name", json_encode(v.name, ctx)},
                      {"connectionId", json_encode(v.connection_id, ctx)},
                      {"forwards", json_encode(v.forwards, ctx)}});
}

// Infer has no fields, so its body is an empty object.
boost::json::value json_encode(const InferConfig&, json::WriteContext&) { return boost::json::object(); }

boost::json::value json_encode(const PathConfig& v, json::WriteContext& ctx) {
    return object_of({{"path", json_encode(v.path, ctx)}});
}

boost::json::value json_encode(const YamlConfig& v, json::WriteContext& ctx) {
    return json::write_secret_variant(v.yaml, yaml_keys, ctx);
}

boost::json::value json_encode(const KubernetesConfig& v, json::WriteContext& ctx) {
    return json::write_union(v, "type", config_variants, ctx);
}

boost::json::value json_encode(const KubernetesConnection& v, json::WriteContext& ctx) {
    return object_of({{"id", json_encode(v.id, ctx)},
                      {"name", json_encode(v.name, ctx)},
                      {"config", json_encode(v.config, ctx)}});
}

}  // namespace holvex_desktop::forward::kubernetes
