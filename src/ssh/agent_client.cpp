/*
 * Builds and parses SSH agent messages and exchanges them over a transport. Each request is
 * written as one length-prefixed string. The reply's 4-byte length is checked against bounds
 * before its body is read, and the parse functions then check the reply's type byte. Identities
 * are filtered to four key types, and RSA keys sign with rsa-sha2-512. agent_signer turns one
 * identity into a Signer whose coroutine copies its inputs and signs through the agent.
 */
#include "ssh/agent_client.hpp"

#include <fmt/format.h>

#include <array>

namespace holvex::ssh {
namespace {

// Smallest wire form of one identity: two empty strings.
constexpr std::size_t min_identity_size = 8;

// Any of the three failure codes counts as a refusal.
bool is_failure(AgentMessage type) {
    return type == AgentMessage::failure || type == AgentMessage::ssh2_failure || type == AgentMessage::ssh_com_failure;
}

// Reads the key blob as a string, then its comment. The key type is read from the blob's own first
// string, and a missing or empty type rejects the identity.
core::Result<AgentIdentity> read_identity(WireReader& reader) {
    HOLVEX_TRY(auto blob, reader.string());
    HOLVEX_TRY(auto comment, reader.text());
    WireReader key(blob);
    auto type = key.text();
    if (!type || type->empty()) return core::fail("the SSH agent listed a key without a key type");
    return AgentIdentity{Bytes(blob.begin(), blob.end()), std::move(comment), std::move(*type)};
}

}  // namespace

core::Result<std::vector<AgentIdentity>> parse_agent_identities_reply(ByteView body) {
    WireReader reader(body);
    HOLVEX_TRY(auto type, reader.byte());
    // Any reply type other than an identities answer yields an empty list rather than an error.
    if (AgentMessage(type) != AgentMessage::identities_answer) return std::vector<AgentIdentity>{};
    HOLVEX_TRY(auto count, reader.uint32());
    // Guards the reserve below: each identity takes at least 8 bytes, so a claim of 1000
    // identities in 20 remaining bytes fails before memory is reserved.
    if (count > reader.remaining() / min_identity_size)
        return core::fail(fmt::format("the SSH agent announced {} identities in a {}-byte answer", count, body.size()));
    std::vector<AgentIdentity> identities;
    identities.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto identity = read_identity(reader);
        if (!identity)
            return core::fail(std::move(identity.error()).context("unreadable identity in the SSH agent's answer"));
        identities.push_back(std::move(*identity));
    }
    return identities;
}

core::Result<Bytes> parse_agent_sign_reply(ByteView body) {
    WireReader reader(body);
    HOLVEX_TRY(auto type, reader.byte());
    if (is_failure(AgentMessage(type))) return core::fail("the SSH agent refused to sign");
    if (AgentMessage(type) != AgentMessage::sign_response)
        return core::fail(fmt::format("unexpected SSH agent answer {} to a sign request", type));
    HOLVEX_TRY(auto signature, reader.string());
    WireReader blob(signature);
    auto algorithm = blob.text();
    // The signature blob must be exactly a non-empty algorithm name followed by one string, with
    // nothing after it.
    const bool well_formed = algorithm && !algorithm->empty() && blob.string() && blob.at_end();
    if (!well_formed) return core::fail("the SSH agent returned a malformed signature");
    return Bytes(signature.begin(), signature.end());
}

Bytes agent_identities_request() {
    return WireWriter(AgentMessage::request_identities).take();
}

Bytes agent_sign_request(const AgentIdentity& identity, ByteView data) {
    // Only ssh-rsa keys get the SHA-512 flag, matching the rsa-sha2-512 algorithm that
    // signature_algorithm reports for them.
    const AgentSignFlag flags = identity.key_type == "ssh-rsa" ? AgentSignFlag::rsa_sha2_512 : AgentSignFlag::none;
    return WireWriter(AgentMessage::sign_request).string(identity.key_blob).string(data).uint32(flags).take();
}

bool is_kept_identity_kind(std::string_view key_type) {
    return key_type == "ssh-ed25519" || key_type == "ssh-rsa" || key_type == "ecdsa-sha2-nistp256" ||
           key_type == "ecdsa-sha2-nistp521";
}

std::vector<AgentIdentity> kept_identities(std::vector<AgentIdentity> identities) {
    std::erase_if(identities, [](const AgentIdentity& i) { return !is_kept_identity_kind(i.key_type); });
    return identities;
}

std::optional<std::string> signature_algorithm(std::string_view key_type) {
    if (!is_kept_identity_kind(key_type)) return std::nullopt;
    if (key_type == "ssh-rsa") return "rsa-sha2-512";
    // Every other kept type signs under its own key type name.
    return std::string(key_type);
}

boost::asio::awaitable<core::Result<Bytes>> AgentClient::exchange(ByteView request) {
    // The whole request goes out as one SSH string: its length, then its bytes.
    auto framed = WireWriter().string(request).take();
    HOLVEX_CO_TRY_VOID(co_await transport_->write_all(framed));
    std::array<std::uint8_t, 4> prefix{};
    HOLVEX_CO_TRY_VOID(co_await transport_->read_exact(prefix));
    HOLVEX_CO_TRY(auto length, WireReader(prefix).uint32());
    // A zero length, or one above agent_max_message, fails before the body buffer is allocated.
    if (length == 0 || length > agent_max_message)
        co_return core::fail(fmt::format("SSH agent message length {} out of bounds", length));
    Bytes body(length);
    HOLVEX_CO_TRY_VOID(co_await transport_->read_exact(body));
    co_return body;
}

boost::asio::awaitable<core::Result<std::vector<AgentIdentity>>> AgentClient::request_identities() {
    HOLVEX_CO_TRY(auto body, co_await exchange(agent_identities_request()));
    co_return parse_agent_identities_reply(body);
}

boost::asio::awaitable<core::Result<Bytes>> AgentClient::sign(const AgentIdentity& identity, ByteView data) {
    HOLVEX_CO_TRY(auto body, co_await exchange(agent_sign_request(identity, data)));
    co_return parse_agent_sign_reply(body);
}

namespace {

// A free coroutine: its parameters live in its own frame, not in the
// std::function that started it.
boost::asio::awaitable<core::Result<Bytes>> sign_with(std::shared_ptr<AgentClient> agent, AgentIdentity identity,
                                                      Bytes data) {
    co_return co_await agent->sign(identity, data);
}

}  // namespace

Signer agent_signer(std::shared_ptr<AgentClient> agent, AgentIdentity identity) {
    // Each call copies the agent pointer, the identity and the data into sign_with's frame, so the
    // returned coroutine owns all it uses even after the caller's buffer or the Signer is gone.
    return [agent = std::move(agent), identity = std::move(identity)](ByteView data) {
        return sign_with(agent, identity, Bytes(data.begin(), data.end()));
    };
}

}  // namespace holvex::ssh
