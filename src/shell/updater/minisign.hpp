#pragma once

// minisign public keys and signatures: reading their text files and checking
// a signature with Ed25519. A signature is either prehashed ("ED": the
// BLAKE2b-512 hash of the data is signed) or legacy ("Ed": the data itself);
// the global signature covers the signature and its trusted comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace holvex::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { legacy, prehashed };

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted comment line, then the key line.
core::Result<PublicKey> parse_public_key(std::string_view text);

// A public key file's text stored as base64 (as the build keeps its key).
core::Result<PublicKey> parse_public_key_base64(std::string_view base64);

// The text of a signature file: untrusted comment, signature, trusted comment
// and global signature lines.
core::Result<Signature> parse_signature(std::string_view text);

// The key id as minisign shows it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

// Succeeds only when `signature` was made by `key` over `data` and its
// trusted comment is the one that was signed.
core::Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace holvex::shell::minisign
