#pragma once

// The client side of one key-exchange method: its public value and the shared
// secret computed from the server's.

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "ssh/digest.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

struct KexSecret {
    // The public values as they enter the exchange hash (client's, then server's).
    Bytes hashed_values;
    // The shared secret K, mpint-encoded.
    Bytes shared_secret;
};

class KeyExchange {
public:
    virtual ~KeyExchange() = default;
    static core::Result<std::unique_ptr<KeyExchange>> create(std::string_view name);

    virtual HashKind hash() const = 0;
    // The KEXDH_INIT / KEX_ECDH_INIT payload.
    virtual Bytes init_message() const = 0;
    // Reads the server's public value from the reply and derives the secret.
    virtual core::Result<KexSecret> finish(WireReader& reply) = 0;
};

// One key of the new keys, `size` bytes long, from the shared secret K
// (mpint-encoded), the exchange hash H and the session id:
//   K1 = HASH(K || H || letter || session_id)
//   Kn = HASH(K || H || K1 || ... || Kn-1)
//   key = the first `size` bytes of K1 || K2 || ...
// `letter` names the key: 'A' and 'B' the initial IVs (client to server,
// server to client), 'C' and 'D' the encryption keys, 'E' and 'F' the
// integrity keys.
Bytes derive_key(HashKind hash, ByteView shared_secret, ByteView exchange_hash, char letter, ByteView session_id,
                 std::size_t size);

}  // namespace holvex::ssh
