#pragma once

// The binary packet protocol of one direction: framing, padding, sequence
// numbers, encryption, integrity and compression. Every length read from
// the peer is checked before use.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/raw_bytes.hpp"
#include "ssh/compression.hpp"
#include "ssh/packet_cipher.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

// Bytes appended to by the packet writer, which overwrites them at once.
using PacketBuffer = core::RawBytes;

// Largest packet_length accepted from the peer.
inline constexpr std::uint32_t max_packet_length = 256 * 1024;
// Largest payload after decompression.
inline constexpr std::size_t max_payload_size = 256 * 1024;

// What is compressed: "none", "zlib" (from the next keys on) or
// "zlib@openssh.com" (from the successful user authentication on).
class CompressionMode {
public:
    void select(const std::string& name, bool authenticated) {
        name_ = name;
        active_ = name == "zlib" || (name == "zlib@openssh.com" && authenticated);
    }
    // Returns true when delayed compression starts now.
    bool authenticated() {
        if (name_ != "zlib@openssh.com" || active_) return false;
        active_ = true;
        return true;
    }
    bool active() const { return active_; }

private:
    std::string name_ = "none";
    bool active_ = false;
};

class PacketWriter {
public:
    PacketWriter();
    core::Status set_keys(const DirectionKeys& keys, const std::string& compression, bool authenticated);
    void authenticated();
    // Appends the sealed packet carrying `payload` to `out`.
    core::Status write(ByteView payload, PacketBuffer& out) { return write(payload, {}, out); }
    // The same for a payload given in two parts (a message header and its data).
    core::Status write(ByteView head, ByteView body, PacketBuffer& out);

    void reset_sequence() { seq_ = 0; }
    std::uint64_t bytes_since_keys() const { return bytes_; }
    bool encrypted() const { return encrypted_; }

private:
    void random_padding(std::uint8_t* out, std::size_t n);

    std::unique_ptr<PacketCipher> cipher_;
    CompressionMode mode_;
    std::unique_ptr<Compressor> compressor_;
    Bytes scratch_, joined_;
    Bytes random_pool_;
    std::size_t random_pos_ = 0;
    std::uint32_t seq_ = 0;
    std::uint64_t bytes_ = 0;
    bool encrypted_ = false;
};

class PacketReader {
public:
    PacketReader();
    core::Status set_keys(const DirectionKeys& keys, const std::string& compression, bool authenticated);
    void authenticated();

    // Free room for bytes from the peer; commit() what was put there.
    std::span<std::uint8_t> space();
    void commit(std::size_t n) { end_ += n; }
    // The next complete packet's payload, or nothing when more bytes are
    // needed. The view stays valid until the next call of space() or next().
    core::Result<std::optional<ByteView>> next();
    // Bytes received but not yet taken as packets.
    ByteView buffered() const { return ByteView(buffer_.data() + begin_, end_ - begin_); }
    void consume(std::size_t n) { begin_ += n; }

    // The sequence number of the packet last returned by next().
    std::uint32_t last_sequence() const { return seq_ - 1; }
    void reset_sequence() { seq_ = 0; }
    std::uint64_t bytes_since_keys() const { return bytes_; }

private:
    std::unique_ptr<PacketCipher> cipher_;
    CompressionMode mode_;
    std::unique_ptr<Decompressor> decompressor_;
    Bytes buffer_;
    std::size_t begin_ = 0, end_ = 0;
    Bytes payload_;
    std::optional<std::uint32_t> packet_length_;
    std::uint32_t seq_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace holvex::ssh
