// The server's key-exchange reply (host key blob, public value, signature
// blob) for every key-exchange method and host-key algorithm we accept. The
// first input byte picks the method and the algorithm, the rest is the reply
// after its message number. The server's value must be checked as the
// method says, the server's point must enter the exchange hash as it came,
// and no signature may verify over a hash that holds our fresh secret.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ssh/host_key.hpp"
#include "ssh/key_exchange.hpp"

using namespace holvex::ssh;

namespace {

constexpr std::string_view methods[] = {"curve25519-sha256", "diffie-hellman-group14-sha256",
                                        "diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1"};
constexpr std::string_view algorithms[] = {"ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};

bool ends_with(ByteView whole, ByteView part) {
    return whole.size() >= part.size() && std::equal(part.begin(), part.end(), whole.end() - part.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view method = methods[data[0] % std::size(methods)];
    const std::string_view algorithm = algorithms[(data[0] >> 2) % std::size(algorithms)];
    const ByteView reply(data + 1, size - 1);

    WireReader r(reply);
    auto host_key_blob = r.string();
    if (!host_key_blob) return 0;
    if (auto key = parse_host_key(*host_key_blob)) {
        WireReader type(*host_key_blob);
        if (type.text().value_or("") != key->type || !std::ranges::equal(key->blob, *host_key_blob)) __builtin_trap();
    }
    auto kex = KeyExchange::create(method);
    if (!kex) __builtin_trap();
    const std::size_t before = r.remaining();
    auto secret = (*kex)->finish(r);
    if (!secret) return 0;
    // The server's point, as it came, closes what enters the hash (a
    // Diffie-Hellman value enters in its canonical form).
    const ByteView server_value = reply.subspan(reply.size() - before, before - r.remaining());
    if (method.starts_with("curve25519") &&
        (server_value.size() != 4 + 32 || !ends_with(secret->hashed_values, server_value)))
        __builtin_trap();
    if (secret->shared_secret.size() < 5) __builtin_trap();
    auto signature = r.string();
    if (!signature) return 0;
    const Bytes hash = Digest((*kex)->hash()).update(secret->hashed_values).update(secret->shared_secret).finish();
    if (verify_host_signature(algorithm, *host_key_blob, *signature, hash)) __builtin_trap();
    return 0;
}
