/*
 * JSON decoding and encoding of the SSH forward and connection models. Each decoder lists its
 * camelCase keys with member pointers for read_record, and each encoder writes the same keys
 * through object_of. SSHAuthentication is a union tagged by a "type" key. Its password variant
 * keeps the secret in protected or clear form under password_keys. login_password turns a hop's
 * authentication into the clear password it logs in with.
 */
#include "forward/ssh/ssh.hpp"

#include "core/json/union.hpp"

#include <fmt/format.h>

namespace holvex_desktop::forward::ssh {

namespace json = holvex::core::json;

namespace {

using json::Field;
using json::field;

// Tag names of SSHAuthentication, given to both read_union and write_union so decoding and
// encoding agree on them.
constexpr std::string_view authentication_variants[] = {"password", "sshagent"};
// Keys under which the secret appears, one for the clear form and one for the protected form.
constexpr json::SecretKeys password_keys{"password", "protectedPassword"};

// The initializer_list holds its pairs as const, so each value is copied into the object. emplace
// leaves an existing key as it is, so a repeated key would keep its first value.
boost::json::object object_of(std::initializer_list<std::pair<std::string_view, boost::json::value>> entries) {
    boost::json::object out;
    for (auto& [key, value] : entries) out.emplace(key, value);
    return out;
}

}  // namespace

json::DecodeStatus json_decode(json::Decoder& d, SshForward& out) {
    // Built once on first call and shared by every later decode.
    static const Field<SshForward> fields[] = {
        field("localPort", &SshForward::local_port),
        field("localHost", &SshForward::local_host),
        field("remotePort", &SshForward::remote_port),
        field("remoteHost", &SshForward::remote_host),
    };
    return json::read_record<SshForward>(d, out, "struct SshForward", fields);
}

json::DecodeStatus json_decode(json::Decoder& d, SshForwardItem& out) {
    static const Field<SshForwardItem> fields[] = {
        field("id", &SshForwardItem::id),
        field("name", &SshForwardItem::name),
        field("connectionId", &SshForwardItem::connection_id),
        field("forwards", &SshForwardItem::forwards),
    };
    return json::read_record<SshForwardItem>(d, out, "struct SshForwardItem", fields);
}

// The file form keeps the password protected; a clear one, as older files
// hold, is read as it is.
json::DecodeStatus json_decode(json::Decoder& d, PasswordAuthentication& out) {
    return json::read_secret_variant(d, out.password, "struct variant SSHAuthentication::Password", password_keys);
}

// The agent variant carries no data of its own, so only the unit form is accepted.
json::DecodeStatus json_decode(json::Decoder& d, AgentAuthentication&) {
    return json::read_unit_variant(d, "unit variant SSHAuthentication::SSHAgent");
}

json::DecodeStatus json_decode(json::Decoder& d, SSHAuthentication& out) {
    return json::read_union(d, out, "type", "internally tagged enum SSHAuthentication", authentication_variants);
}

json::DecodeStatus json_decode(json::Decoder& d, SSHConfig& out) {
    static const Field<SSHConfig> fields[] = {
        field("host", &SSHConfig::host),
        field("port", &SSHConfig::port),
        field("user", &SSHConfig::user),
        field("authentication", &SSHConfig::authentication),
    };
    return json::read_record<SSHConfig>(d, out, "struct SSHConfig", fields);
}

json::DecodeStatus json_decode(json::Decoder& d, SshConnection& out) {
    static const Field<SshConnection> fields[] = {
        field("id", &SshConnection::id),
        field("name", &SshConnection::name),
        field("connections", &SshConnection::connections),
    };
    return json::read_record<SshConnection>(d, out, "struct SshConnection", fields);
}

boost::json::value json_encode(const SshForward& v, json::WriteContext& ctx) {
    return object_of({{"localPort", json_encode(v.local_port, ctx)},
                      {"localHost", json_encode(v.local_host, ctx)},
                      {"remotePort", json_encode(v.remote_port, ctx)},
                      {"remoteHost", json_encode(v.remote_host, ctx)}});
}

// `forwards` is encoded as a whole list, each entry through the SshForward encoder above.
boost::json::value json_encode(const SshForwardItem& v, json::WriteContext& ctx) {
    return object_of({{"id", json_encode(v.id, ctx)},
                      {"name", json_encode(v.name, ctx)},
                      {"connectionId", json_encode(v.connection_id, ctx)},
                      {"forwards", json_encode(v.forwards, ctx)}});
}

// Writes the secret through password_keys, matching what read_secret_variant reads back.
boost::json::value json_encode(const PasswordAuthentication& v, json::WriteContext& ctx) {
    return json::write_secret_variant(v.password, password_keys, ctx);
}

// The agent variant has no fields, so its body is an empty object.
boost::json::value json_encode(const AgentAuthentication&, json::WriteContext&) { return boost::json::object(); }

boost::json::value json_encode(const SSHAuthentication& v, json::WriteContext& ctx) {
    return json::write_union(v, "type", authentication_variants, ctx);
}

boost::json::value json_encode(const SSHConfig& v, json::WriteContext& ctx) {
    return object_of({{"host", json_encode(v.host, ctx)},
                      {"port", json_encode(v.port, ctx)},
                      {"user", json_encode(v.user, ctx)},
                      {"authentication", json_encode(v.authentication, ctx)}});
}

boost::json::value json_encode(const SshConnection& v, json::WriteContext& ctx) {
    return object_of({{"id", json_encode(v.id, ctx)},
                      {"name", json_encode(v.name, ctx)},
                      {"connections", json_encode(v.connections, ctx)}});
}

// Yields nullopt for a hop that does not use a password, such as one using the agent, and the
// clear password when it can be read. Otherwise it fails with a message naming user@host, so a
// caller can stop before contacting any server.
holvex::core::Result<std::optional<std::string>> login_password(const SSHConfig& hop) {
    const auto* password = std::get_if<PasswordAuthentication>(&hop.authentication);
    if (!password) return std::nullopt;
    // clear() gives a pointer only when the password is available in clear form here; a null
    // pointer falls through to the failure.
    if (const auto* clear = password->password.clear()) return *clear;
    return holvex::core::fail(fmt::format(
        "the stored password of {}@{} cannot be read on this machine and must be entered again", hop.user, hop.host));
}

}  // namespace holvex_desktop::forward::ssh
