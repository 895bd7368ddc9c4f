#include "forward/ssh/ssh.hpp"

#include "core/json/union.hpp"

namespace holvex_desktop::forward::ssh {

namespace {

using json::Field;
using json::field;

constexpr std::string_view authentication_variants[] = {"password", "sshagent"};
constexpr std::string_view password_expected = "struct variant SSHAuthentication::Password";

boost::json::object object_of(std::initializer_list<std::pair<std::string_view, boost::json::value>> entries) {
    boost::json::object out;
    for (auto& [key, value] : entries) out.emplace(key, value);
    return out;
}

}  // namespace

json::DecodeStatus json_decode(json::Decoder& d, SshForward& out) {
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

// The clear `password` is read as it is; a protected one is opened for this
// user, and when that is impossible the hop stays without a usable password.
json::DecodeStatus json_decode(json::Decoder& d, PasswordAuthentication& out) {
    json::CompoundVisitor visitor{
        password_expected,
        [&](json::MapAccess& map) -> json::DecodeStatus {
            std::optional<std::string> clear;
            std::optional<std::string> sealed;
            for (;;) {
                HOLVEX_TRY(auto key, map.next_key());
                if (!key) break;
                auto* slot = *key == "password" ? &clear : *key == protected_password_key ? &sealed : nullptr;
                if (!slot) {
                    HOLVEX_TRY_VOID(map.skip_value());
                    continue;
                }
                if (*slot) return json::decode_fail(json::duplicate_field(*key));
                std::string value;
                HOLVEX_TRY_VOID(map.next_value([&](json::Decoder& v) { return json::json_decode(v, value); }));
                *slot = std::move(value);
            }
            if (clear) {
                out.password = std::move(*clear);
            } else if (sealed) {
                const auto* secrets = d.secrets();
                auto opened = secrets ? secrets->open(*sealed) : std::nullopt;
                out.password = opened ? std::move(*opened) : std::string();
            } else {
                return json::decode_fail(json::missing_field("password"));
            }
            return {};
        },
        [&](json::SeqAccess& seq) -> json::DecodeStatus {
            HOLVEX_TRY(bool present,
                       seq.next_element([&](json::Decoder& e) { return json::json_decode(e, out.password); }));
            if (!present) return json::decode_fail(json::invalid_length(0, json::with_elements(password_expected, 1)));
            return {};
        }};
    return d.read_compound(visitor);
}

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

boost::json::value json_encode(const SshForwardItem& v, json::WriteContext& ctx) {
    return object_of({{"id", json_encode(v.id, ctx)},
                      {"name", json_encode(v.name, ctx)},
                      {"connectionId", json_encode(v.connection_id, ctx)},
                      {"forwards", json_encode(v.forwards, ctx)}});
}

// The file form never holds the clear text: with a codec the password is
// written sealed under its own key.
boost::json::value json_encode(const PasswordAuthentication& v, json::WriteContext& ctx) {
    if (!ctx.secrets) return object_of({{"password", json_encode(v.password, ctx)}});
    auto sealed = ctx.secrets->seal(v.password);
    if (!sealed) {
        if (!ctx.failure) ctx.failure = std::move(sealed).error();
        return object_of({{protected_password_key, nullptr}});
    }
    return object_of({{protected_password_key, json_encode(*sealed, ctx)}});
}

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

}  // namespace holvex_desktop::forward::ssh
