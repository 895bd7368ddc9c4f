// A whole client session against a server whose messages after the key
// exchange are the input: user-authentication replies (failure lists,
// banners, keyboard-interactive questions, PK_OK), global requests and the
// channel messages of two channels in every state, through the real
// transport, login and channel code.
//
// The server here is real up to NEWKEYS (curve25519, ed25519, aes128-ctr),
// so the input needs no valid signature. After that it seals each message of
// the input: a two-byte big-endian length, then the payload. The first input
// byte steers the client: bit 0 answers keyboard-interactive questions, bit 1
// tries a password, bit 2 a public key, bit 3 writes to the channels, bit 4
// asks for delayed compression. A login never takes more rounds than we
// allow, a prompt list is never longer than we take, and a channel never
// hands over more bytes than the server sent.

// clang and g++ report coroutine frames as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/evp.h>

#include <boost/asio.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ssh/digest.hpp"
#include "ssh/kexinit.hpp"
#include "ssh/key_exchange.hpp"
#include "ssh/packet_cipher.hpp"
#include "ssh/packet_codec.hpp"
#include "ssh/session.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace holvex;
using namespace holvex::ssh;

namespace {

// Sent with CRLF on the wire, and hashed without it into the exchange hash.
constexpr std::string_view server_id = "SSH-2.0-FuzzServer";
// Used both in the server's KEXINIT and when deriving its keys, so the two always agree.
constexpr const char* cipher = "aes128-ctr";
constexpr const char* mac = "hmac-sha2-256";

// Bit flags of the first input byte; delayed_compression steers the server, the rest steer the
// client.
enum Steer : std::uint8_t {
    answer_questions = 1,
    try_password = 2,
    try_publickey = 4,
    write_channels = 8,
    delayed_compression = 16,
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An ed25519 key made once per process, with its SSH blob: the type name and the 32-byte raw
// public key, each as a string.
struct HostKeyPair {
    PkeyPtr key{nullptr, &EVP_PKEY_free};
    Bytes blob;
};

const HostKeyPair& host_key() {
    static const HostKeyPair pair = [] {
        HostKeyPair made;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &key);
        made.key.reset(key);
        std::uint8_t raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        made.blob = WireWriter().string("ssh-ed25519").string(ByteView(raw, length)).take();
        return made;
    }();
    return pair;
}

// Ed25519 signs the whole message, so no digest is given to the init; the 64-byte result is
// wrapped as an ssh-ed25519 signature blob.
Bytes sign(ByteView data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes signature(64);
    std::size_t length = signature.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, host_key().key.get());
    EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size());
    return WireWriter().string("ssh-ed25519").string(ByteView(signature)).take();
}

// The server's x25519 half: its public value and the shared secret, mpint-encoded.
struct ServerSecret {
    Bytes public_value;
    Bytes shared_secret;
};

// Makes a fresh x25519 key for each connection and derives the 32-byte shared secret with the
// client's public value, which run has already checked to be 32 bytes.
ServerSecret agree(ByteView client_public) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* raw_key = nullptr;
    EVP_PKEY_keygen_init(gen.get());
    EVP_PKEY_keygen(gen.get(), &raw_key);
    PkeyPtr key(raw_key, &EVP_PKEY_free);
    ServerSecret secret;
    secret.public_value.resize(32);
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(key.get(), secret.public_value.data(), &length);
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, client_public.data(), client_public.size()),
                 &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    std::uint8_t shared[32];
    length = sizeof shared;
    EVP_PKEY_derive_init(ctx.get());
    EVP_PKEY_derive_set_peer(ctx.get(), peer.get());
    EVP_PKEY_derive(ctx.get(), shared, &length);
    // The secret is stored mpint-encoded so that run can append it to the hash input as raw bytes.
    secret.shared_secret = WireWriter().mpint_unsigned(ByteView(shared, 32)).take();
    return secret;
}

// One algorithm per slot, so the client either picks exactly these or the negotiation fails.
KexInit server_kexinit(bool compress) {
    KexInit init;
    init.kex = {"curve25519-sha256"};
    init.host_key = {"ssh-ed25519"};
    init.cipher_c2s = init.cipher_s2c = {cipher};
    init.mac_c2s = init.mac_s2c = {mac};
    init.compression_c2s = init.compression_s2c = {compress ? "zlib@openssh.com" : "none"};
    return init;
}

class ServerConnection {
public:
    explicit ServerConnection(tcp::socket socket) : socket_(std::move(socket)) {
        // Each message leaves at once, as the client's do: no waiting on delayed acknowledgements.
        socket_.set_option(tcp::no_delay(true));
    }

    // The key exchange, then every message of `script`; false when the client went away first.
    asio::awaitable<bool> run(ByteView script, bool compress) {
        // The identification line goes out before any packet framing.
        if (!co_await send_raw(as_bytes(std::string(server_id) + "\r\n"))) co_return false;
        // Encoded once and kept, because the same bytes that are sent must enter the exchange
        // hash.
        const Bytes server_init = server_kexinit(compress).encode();
        if (!co_await send(server_init)) co_return false;
        // The server sends first, then reads the client's identification, its KEXINIT and its
        // key-exchange init, in that order.
        auto client_id = co_await read_line();
        if (!client_id) co_return false;
        auto client_init = co_await read_payload();
        if (!client_init) co_return false;
        // Kept as owned bytes, since the next read_payload goes through the same reader.
        const Bytes client_init_bytes(client_init->begin(), client_init->end());
        auto kex_init = co_await read_payload();
        if (!kex_init) co_return false;
        // Skips the message number; the only field read is the client's ephemeral public value.
        WireReader r(kex_init->subspan(1));
        auto client_public = r.string();
        if (!client_public || client_public->size() != 32) co_return false;
        const Bytes client_value(client_public->begin(), client_public->end());
        const ServerSecret secret = agree(client_value);
        // Hashes both identifications, both KEXINITs, the host key blob and both public values as
        // strings, then the shared secret as it already stands in mpint form.
        const Bytes hash = digest(HashKind::sha256, WireWriter()
                                                        .string(*client_id)
                                                        .string(server_id)
                                                        .string(ByteView(client_init_bytes))
                                                        .string(ByteView(server_init))
                                                        .string(ByteView(host_key().blob))
                                                        .string(ByteView(client_value))
                                                        .string(ByteView(secret.public_value))
                                                        .raw(secret.shared_secret)
                                                        .bytes());
        // The reply carries the host key blob, the server's public value and the signature over
        // the hash.
        if (!co_await send(WireWriter(Message::kex_reply)
                               .string(ByteView(host_key().blob))
                               .string(ByteView(secret.public_value))
                               .string(ByteView(sign(hash)))
                               .bytes()))
            co_return false;
        // NEWKEYS goes out before the writer switches keys, so every later message is sealed; the
        // reader never gets keys, so the server reads no client packet after the key-exchange
        // init.
        if (!co_await send(WireWriter(Message::newkeys).bytes())) co_return false;
        auto sizes = cipher_sizes(cipher, mac);
        // The hash stands in for both the exchange hash and the session id, as this is the first
        // exchange; 'B', 'D' and 'F' are the server-to-client letters for IV, cipher key and MAC
        // key.
        auto derive = [&](char letter, std::size_t size) {
            return derive_key(HashKind::sha256, secret.shared_secret, hash, letter, hash, size);
        };
        const DirectionKeys keys{cipher, mac, derive('B', sizes->iv), derive('D', sizes->key),
                                 derive('F', sizes->mac_key)};
        if (!writer_.set_keys(keys, compress ? "zlib@openssh.com" : "none", false)) co_return false;
        co_return co_await send_script(script);
    }

    // Reads and drops what the client sends until it ends the connection.
    asio::awaitable<void> drain() {
        boost::system::error_code ec;
        std::array<std::uint8_t, 4096> sink;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        while (!ec) co_await socket_.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }

private:
    asio::awaitable<bool> send_script(ByteView script) {
        while (script.size() >= 2) {
            // Big-endian: the bytes 0x01 0x02 give 258. A zero length or a short tail ends the
            // script, which still counts as a success.
            const std::size_t length = std::size_t(script[0]) << 8 | script[1];
            script = script.subspan(2);
            if (length == 0 || length > script.size()) break;
            const ByteView payload = script.first(length);
            script = script.subspan(length);
            if (!co_await send(payload)) co_return false;
            // Payload[0] exists because length is at least one; the writer learns of the success
            // only after sending it, so delayed compression starts with the next message.
            if (payload[0] == std::to_underlying(Message::userauth_success)) writer_.authenticated();
        }
        co_return true;
    }

    // The writer frames, and once keyed encrypts and MACs, the payload into a buffer that is then
    // written whole.
    asio::awaitable<bool> send(ByteView payload) {
        PacketBuffer out;
        if (!writer_.write(payload, out)) co_return false;
        co_return co_await send_raw(ByteView(out.data(), out.size()));
    }

    asio::awaitable<bool> send_raw(ByteView bytes) {
        boost::system::error_code ec;
        co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    // Reads into the reader's free space; an error or zero bytes means the client is gone.
    asio::awaitable<bool> fill() {
        boost::system::error_code ec;
        auto space = reader_.space();
        const std::size_t n = co_await socket_.async_read_some(asio::buffer(space.data(), space.size()),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0) co_return false;
        reader_.commit(n);
        co_return true;
    }

    // Consumes the line and its CRLF, leaving any following packet bytes in the buffer for
    // read_payload.
    asio::awaitable<std::optional<std::string>> read_line() {
        for (;;) {
            const auto buffered = as_text(reader_.buffered());
            if (const auto eol = buffered.find("\r\n"); eol != std::string_view::npos) {
                std::string line(buffered.substr(0, eol));
                reader_.consume(eol + 2);
                co_return line;
            }
            if (!co_await fill()) co_return std::nullopt;
        }
    }

    // next() gives an error, an empty optional when more bytes are needed, or a payload.
    asio::awaitable<std::optional<ByteView>> read_payload() {
        for (;;) {
            auto packet = reader_.next();
            if (!packet) co_return std::nullopt;
            if (*packet) co_return **packet;
            if (!co_await fill()) co_return std::nullopt;
        }
    }

    tcp::socket socket_;
    PacketReader reader_;
    PacketWriter writer_;
};

// The server's host key is fresh for each process, so the check lets every key through.
HostKeyCheck accept_any() {
    return [](const HostKey&) -> asio::awaitable<core::Status> { co_return core::Status{}; };
}

Signer fixed_signer() {
    // Makes a well-formed ed25519 signature blob over a fixed text, not over the session data; the
    // scripted server never checks it.
    return [](ByteView) -> asio::awaitable<core::Result<Bytes>> { co_return sign(as_bytes("not this session")); };
}

std::shared_ptr<const ClientConfig> client_config() {
    auto config = std::make_shared<ClientConfig>();
    config->keepalive_interval = std::chrono::seconds(0);
    config->window_size = 64 * 1024;
    return config;
}

// The methods the client tries, each once, as a failure offers them.
struct LoginState {
    // Each flag marks a method already tried, so every method is tried at most once; answered
    // counts the question rounds.
    std::uint8_t steer = 0;
    bool asked_questions = false, sent_password = false, sent_key = false;
    int answered = 0;
};

// One login round after `last`; nothing when the client gives up.
asio::awaitable<std::optional<core::Result<AuthResult>>> next_login_step(Session& session, const AuthResult& last,
                                                                         LoginState& state) {
    if (last.outcome == AuthOutcome::info_request) {
        // An INFO_REQUEST reaches here only when the client started keyboard-interactive, so its
        // prompt list must be present and within the cap.
        if (!last.info || last.info->prompts.size() > 256) __builtin_trap();
        // The client ends a keyboard-interactive login that asks more than 32 rounds.
        if (++state.answered > 33) __builtin_trap();
        // Answers every prompt with the same text, one answer per prompt.
        co_return co_await session.keyboard_interactive_respond(
            std::vector<std::string>(last.info->prompts.size(), "answer"));
    }
    // Success is handled by log_in; any other outcome ends the login.
    if (last.outcome != AuthOutcome::failure) co_return std::nullopt;
    // Tries keyboard-interactive, then password, then public key, each only when the last failure
    // offers it.
    if ((state.steer & answer_questions) && !state.asked_questions &&
        last.methods.contains(AuthMethod::keyboard_interactive)) {
        state.asked_questions = true;
        co_return co_await session.keyboard_interactive_start("fuzz");
    }
    if ((state.steer & try_password) && !state.sent_password && last.methods.contains(AuthMethod::password)) {
        state.sent_password = true;
        co_return co_await session.authenticate_password("fuzz", "secret");
    }
    if ((state.steer & try_publickey) && !state.sent_key && last.methods.contains(AuthMethod::publickey)) {
        state.sent_key = true;
        // Offers the host key's blob as the user key, signed by the fixed signer.
        co_return co_await session.authenticate_publickey("fuzz", "ssh-ed25519", host_key().blob, fixed_signer());
    }
    co_return std::nullopt;
}

// Starts with the "none" method and follows failures until success, an error or no method left to
// try.
asio::awaitable<bool> log_in(Session& session, std::uint8_t steer) {
    LoginState state{steer};
    auto result = co_await session.authenticate_none("fuzz");
    for (;;) {
        if (!result) co_return false;
        if (result->outcome == AuthOutcome::success) co_return true;
        auto next = co_await next_login_step(session, *result, state);
        if (!next) co_return false;
        result = std::move(*next);
    }
}

// Reads one channel to its end; the bytes it handed over.
asio::awaitable<std::size_t> use_channel(Channel& channel, std::uint8_t steer) {
    // Writes once if steered, reads to the end, then ends its side and closes.
    if (steer & write_channels) (void)co_await channel.write(as_bytes("hello from the fuzzed client"));
    std::size_t total = 0;
    std::array<std::uint8_t, 1024> buffer;
    for (;;) {
        auto n = co_await channel.read_some(buffer);
        // An error or a zero-byte read ends the channel.
        if (!n || *n == 0) break;
        if (*n > buffer.size()) __builtin_trap();
        total += *n;
    }
    (void)co_await channel.shutdown_write();
    co_await channel.close();
    co_return total;
}

// Opens at most two channels, one after the other, each only after the one before has closed.
asio::awaitable<void> client(tcp::endpoint server, std::uint8_t steer, std::size_t script_size) {
    tcp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    co_await socket.async_connect(server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto session =
        co_await Session::connect(std::make_unique<core::TcpStream>(std::move(socket)), client_config(), accept_any());
    if (!session) co_return;
    if (co_await log_in(*session, steer)) {
        std::size_t received = 0;
        for (int i = 0; i < 2; ++i) {
            auto channel = co_await session->open_direct_tcpip("127.0.0.1", 80, "127.0.0.1", 40000);
            if (!channel) break;
            received += co_await use_channel(*channel, steer);
        }
        // Channel data can only come from the script, so a 100-byte script can never yield 101
        // received bytes.
        if (received > script_size) __builtin_trap();
    }
    co_await session->disconnect();
}

// Accepts one connection and drains it whatever run returns, so the connection ends only after the
// client ends it.
asio::awaitable<void> server(tcp::acceptor& acceptor, ByteView script, bool compress) {
    boost::system::error_code ec;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    ServerConnection connection(std::move(socket));
    (void)co_await connection.run(script, compress);
    co_await connection.drain();
}

}  // namespace

// The io_context and the acceptor, bound to a port the system picks, live for the whole process;
// run returns once both coroutines end, and restart readies the context for the next input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static asio::io_context io;
    static tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint8_t steer = data[0];
    const ByteView script(data + 1, size - 1);
    asio::co_spawn(io, server(acceptor, script, steer & delayed_compression), asio::detached);
    asio::co_spawn(io, client(acceptor.local_endpoint(), steer, script.size()), asio::detached);
    io.run();
    io.restart();
    return 0;
}
