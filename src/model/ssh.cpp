/*
 * Reads and writes the SSH forward items and connections as JSON, and extracts the login password
 * of a hop. Every record type has one field form, built on first use, that its decoder and encoder
 * share. Authentication is a union tagged by "type" over password and agent, and the password is a
 * secret kept under one of two keys. login_password sits between the stored record and a login. It
 * turns a hop's authentication into no password, the clear password, or a failure asking for the
 * password to be entered again.
 */
#include "model/ssh.hpp"

#include <fmt/format.h>

#include "core/json/union.hpp"

namespace holvex_desktop::forward::ssh {

namespace json = holvex::core::json;

namespace {

using json::field;

// Matched by position to SSHAuthentication's alternatives, password first and agent second, by
// both the union decoder and the union encoder.
constexpr std::string_view authentication_variants[] = {"password", "sshagent"};
// The two keys a password can be stored under. The decoder and encoder of PasswordAuthentication
// both take this one pair, so they agree.
constexpr json::SecretKeys password_keys{"password", "protectedPassword"};

const json::RecordForm<SshForward>& ssh_forward_form() {
    static const json::RecordForm<SshForward> form{"struct SshForward",
                                                   {
                                                       field("localPort", &SshForward::local_port),
                                                       field("localHost", &SshForward::local_host),
                                                       field("remotePort", &SshForward::remote_port),
                                                       field("remoteHost", &SshForward::remote_host),
                                                   }};
    return form;
}

const json::RecordForm<SshForwardItem>& ssh_forward_item_form() {
    static const json::RecordForm<SshForwardItem> form{"struct SshForwardItem",
                                                       {
                                                           field("id", &SshForwardItem::id),
                                                           field("name", &SshForwardItem::name),
                                                           field("connectionId", &SshForwardItem::connection_id),
                                                           field("forwards", &SshForwardItem::forwards),
                                                       }};
    return form;
}

const json::RecordForm<SSHConfig>& ssh_config_form() {
    static const json::RecordForm<SSHConfig> form{"struct SSHConfig",
                                                  {
                                                      field("host", &SSHConfig::host),
                                                      field("port", &SSHConfig::port),
                                                      field("user", &SSHConfig::user),
                                                      field("authentication", &SSHConfig::authentication),
                                                  }};
    return form;
}

// The JSON key "connections" holds the list of hops, in the order the member keeps them.
const json::RecordForm<SshConnection>& ssh_connection_form() {
    static const json::RecordForm<SshConnection> form{"struct SshConnection",
                                                      {
                                                          field("id", &SshConnection::id),
                                                          field("name", &SshConnection::name),
                                                          field("connections", &SshConnection::connections),
                                                      }};
    return form;
}

}  // namespace

json::DecodeStatus json_decode(json::Decoder& d, SshForward& out) {
    return json::read_record(d, out, ssh_forward_form());
}

json::DecodeStatus json_decode(json::Decoder& d, SshForwardItem& out) {
    return json::read_record(d, out, ssh_forward_item_form());
}

// The file form keeps the password protected; a clear one, as older files
// hold, is read as it is.
json::DecodeStatus json_decode(json::Decoder& d, PasswordAuthentication& out) {
    // The same key pair goes to the reader here and to the writer in the encoder, so a record that
    // is read and then written keeps its key names.
    return json::read_secret_variant(d, out.password, "struct variant SSHAuthentication::Password", password_keys);
}

// Only the unit form is accepted; the struct has nothing to fill.
json::DecodeStatus json_decode(json::Decoder& d, AgentAuthentication&) {
    return json::read_unit_variant(d, "unit variant SSHAuthentication::SSHAgent");
}

json::DecodeStatus json_decode(json::Decoder& d, SSHAuthentication& out) {
    return json::read_union(d, out, "type", "internally tagged enum SSHAuthentication", authentication_variants);
}

json::DecodeStatus json_decode(json::Decoder& d, SSHConfig& out) {
    return json::read_record(d, out, ssh_config_form());
}

json::DecodeStatus json_decode(json::Decoder& d, SshConnection& out) {
    return json::read_record(d, out, ssh_connection_form());
}

boost::json::value json_encode(const SshForward& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, ssh_forward_form());
}

boost::json::value json_encode(const SshForwardItem& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, ssh_forward_item_form());
}

boost::json::value json_encode(const PasswordAuthentication& v, json::WriteContext& ctx) {
    return json::write_secret_variant(v.password, password_keys, ctx);
}

// This type has no fields, so it encodes to an empty object; the "type" key is given to
// write_union by the SSHAuthentication encoder and is not added here.
boost::json::value json_encode(const AgentAuthentication&, json::WriteContext&) {
    return boost::json::object();
}

boost::json::value json_encode(const SSHAuthentication& v, json::WriteContext& ctx) {
    return json::write_union(v, "type", authentication_variants, ctx);
}

boost::json::value json_encode(const SSHConfig& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, ssh_config_form());
}

boost::json::value json_encode(const SshConnection& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, ssh_connection_form());
}

holvex::core::Result<std::optional<std::string>> login_password(const SSHConfig& hop) {
    // Any authentication other than a password, which here can only be the agent, yields no
    // password and no error.
    const auto* password = std::get_if<PasswordAuthentication>(&hop.authentication);
    if (!password) return std::nullopt;
    // clear() gives a pointer only when the secret is readable; the string it points to is copied
    // into the result.
    if (const auto* clear = password->password.clear()) return *clear;
    // For user "deploy" and host "bastion", the message reads "the stored password of
    // deploy@bastion cannot be read on this machine and must be entered again"; the hop's port is
    // left out.
    return holvex::core::fail(fmt::format(
        "the stored password of {}@{} cannot be read on this machine and must be entered again", hop.user, hop.host));
}

}  // namespace holvex_desktop::forward::ssh
