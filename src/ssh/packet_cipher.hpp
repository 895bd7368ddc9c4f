#pragma once

// Encryption and integrity of one direction of the binary packet protocol.
// A cipher works in place on a packet [uint32 length | padding length |
// payload | padding] followed by its tag (MAC or AEAD tag).

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

struct DirectionKeys {
    std::string cipher;  // "none" before the first key exchange
    std::string mac;     // empty for AEAD ciphers and "none"
    Bytes iv, key, mac_key;
};

struct CipherSizes {
    std::size_t key = 0, iv = 0, mac_key = 0;
};

// Key material sizes of a negotiated cipher and MAC.
core::Result<CipherSizes> cipher_sizes(const std::string& cipher, const std::string& mac);

class PacketCipher {
public:
    virtual ~PacketCipher() = default;
    static core::Result<std::unique_ptr<PacketCipher>> create(const DirectionKeys& keys, bool encrypt);

    virtual std::size_t block_size() const = 0;
    virtual std::size_t tag_size() const = 0;
    // AEAD and encrypt-then-MAC: the length field is not part of the padding alignment.
    virtual bool length_outside_alignment() const = 0;
    // Bytes to receive before the packet length is known.
    virtual std::size_t length_prefix_size() const { return 4; }

    // Encrypts `len` bytes at `packet` (starting at the length field) and writes the tag.
    virtual void seal(std::uint32_t seq, std::uint8_t* packet, std::size_t len, std::uint8_t* tag) = 0;
    // Returns the packet length from the first length_prefix_size() bytes;
    // may decrypt them in place. Called once per packet.
    virtual std::uint32_t open_length(std::uint32_t seq, std::uint8_t* packet) = 0;
    // Checks the tag and decrypts the rest of the packet; false on a bad tag.
    virtual bool open(std::uint32_t seq, std::uint8_t* packet, std::size_t len, const std::uint8_t* tag) = 0;
};

}  // namespace holvex::ssh
