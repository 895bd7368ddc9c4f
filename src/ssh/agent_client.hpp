#pragma once

// Client side of the SSH agent protocol: list the agent's identities and have
// it sign data with one of them. Runs over any Asio byte stream (a Unix socket
// here, a named pipe elsewhere). One request is in flight at a time: callers
// await each operation before starting the next.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

struct AgentIdentity {
    Bytes key_blob;  // the public key in SSH wire form
    std::string comment;
    std::string key_type;  // the name at the head of the key blob, e.g. "ssh-ed25519"
};

// Makes a signature over data; returns the signature blob (string algorithm
// name, string signature) as the publickey authentication request carries it.
using Signer = std::function<boost::asio::awaitable<core::Result<Bytes>>(ByteView data_to_sign)>;

// Agent messages longer than this are refused before anything is allocated.
inline constexpr std::size_t agent_max_message = 256 * 1024;

// Reply parsers, separate from the I/O so they can be fuzzed. `body` is one
// agent message without its length prefix (type byte first).
// An answer of another kind than the identities answer yields an empty list.
core::Result<std::vector<AgentIdentity>> parse_agent_identities_reply(ByteView body);
core::Result<Bytes> parse_agent_sign_reply(ByteView body);

// The request messages, without the length prefix.
Bytes agent_identities_request();
Bytes agent_sign_request(const AgentIdentity& identity, ByteView data);

// The identity kinds used for authentication; the others are skipped.
bool is_kept_identity_kind(std::string_view key_type);
std::vector<AgentIdentity> kept_identities(std::vector<AgentIdentity> identities);

// The publickey signature algorithm used with a key type: "ssh-rsa" keys sign
// with "rsa-sha2-512", the others with their own name. Empty for kinds not kept.
std::optional<std::string> signature_algorithm(std::string_view key_type);

// The byte stream under the client, type-erased so the client is not a template.
class AgentTransport {
public:
    virtual ~AgentTransport() = default;
    virtual boost::asio::awaitable<core::Status> write_all(ByteView data) = 0;
    virtual boost::asio::awaitable<core::Status> read_exact(std::span<std::uint8_t> out) = 0;
};

template <class Stream>
class AsioAgentTransport final : public AgentTransport {
public:
    explicit AsioAgentTransport(Stream stream) : stream_(std::move(stream)) {}

    boost::asio::awaitable<core::Status> write_all(ByteView data) override {
        boost::system::error_code ec;
        co_await boost::asio::async_write(stream_, boost::asio::buffer(data.data(), data.size()),
                                          boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return core::fail(ec.message());
        co_return core::Status{};
    }

    boost::asio::awaitable<core::Status> read_exact(std::span<std::uint8_t> out) override {
        boost::system::error_code ec;
        co_await boost::asio::async_read(stream_, boost::asio::buffer(out.data(), out.size()),
                                         boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec == boost::asio::error::eof) co_return core::fail("the SSH agent closed the connection");
        if (ec) co_return core::fail(ec.message());
        co_return core::Status{};
    }

private:
    Stream stream_;
};

class AgentClient {
public:
    explicit AgentClient(std::unique_ptr<AgentTransport> transport) : transport_(std::move(transport)) {}

    // Takes over any Asio async read/write stream.
    template <class Stream>
    static std::shared_ptr<AgentClient> over(Stream stream) {
        return std::make_shared<AgentClient>(std::make_unique<AsioAgentTransport<Stream>>(std::move(stream)));
    }

    // Every identity the agent lists, in its order, whatever its kind.
    boost::asio::awaitable<core::Result<std::vector<AgentIdentity>>> request_identities();
    // The signature blob over `data`; RSA keys are asked for SHA-512 signatures.
    boost::asio::awaitable<core::Result<Bytes>> sign(const AgentIdentity& identity, ByteView data);

private:
    boost::asio::awaitable<core::Result<Bytes>> exchange(ByteView request);

    std::unique_ptr<AgentTransport> transport_;
};

// A signer that asks `agent` to sign with `identity`; it keeps the agent alive.
Signer agent_signer(std::shared_ptr<AgentClient> agent, AgentIdentity identity);

}  // namespace holvex::ssh
