#pragma once

// Encryption and integrity of one direction of the binary packet protocol.
// A cipher works in place on a packet [uint32 length | padding length |
// payload | padding] followed by its tag (MAC or AEAD tag); sealing also
// brings the bulk of the payload in from where it is.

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

// A packet to seal: `len` bytes at `packet` from the length field on, in
// place but for the `body` bytes due at offset `body_at`, which are still
// where the caller has them. A cipher encrypts them on their way into the
// packet, so that bulk data is not copied first and then read again.
struct PacketPlain {
    std::uint8_t* packet;
    std::size_t len;
    std::size_t body_at;
    ByteView body;

    // Copies the body into the packet, for a cipher that works in place only.
    void place_body() const;
    // Calls `step(out, in, n)` over the packet bytes from `from` on, in order:
    // the body's bytes are read from the body and go to their place, the
    // others are in place (in == out). `from` is at or before body_at.
    template <class Step>
    void in_parts(std::size_t from, Step step) const {
        if (body_at > from) step(packet + from, packet + from, body_at - from);
        if (!body.empty()) step(packet + body_at, body.data(), body.size());
        const std::size_t end = body_at + body.size();
        if (len > end) step(packet + end, packet + end, len - end);
    }
};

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

    // Encrypts the packet into its place and writes the tag.
    virtual void seal(std::uint32_t seq, const PacketPlain& plain, std::uint8_t* tag) = 0;
    // Returns the packet length from the first length_prefix_size() bytes;
    // may decrypt them in place. Called once per packet.
    virtual std::uint32_t open_length(std::uint32_t seq, std::uint8_t* packet) = 0;
    // Checks the tag and decrypts the rest of the packet; false on a bad tag.
    virtual bool open(std::uint32_t seq, std::uint8_t* packet, std::size_t len, const std::uint8_t* tag) = 0;
};

}  // namespace holvex::ssh
