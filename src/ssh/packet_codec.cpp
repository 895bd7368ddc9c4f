/*
 * PacketWriter frames payloads into SSH binary packets and PacketReader takes them apart. Each
 * keeps its direction's PacketCipher, sequence number, byte count and optional compressor. Both
 * start on the "none" cipher. set_keys swaps the cipher and resets the byte count, but the
 * sequence number keeps counting across key exchanges. The caller receives into the reader's
 * space() and then calls next(), which returns nothing until a whole packet has arrived.
 */
#include "ssh/packet_codec.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstring>

namespace holvex::ssh {
namespace {

DirectionKeys no_keys() {
    return DirectionKeys{"none", "", {}, {}, {}};
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

}  // namespace

PacketWriter::PacketWriter() {
    // Creating "none" cannot fail, so the result is used without a check.
    cipher_ = std::move(*PacketCipher::create(no_keys(), true));
}

core::Status PacketWriter::set_keys(const DirectionKeys& keys, const std::string& compression, bool authenticated) {
    HOLVEX_TRY(cipher_, PacketCipher::create(keys, true));
    mode_.select(compression, authenticated);
    compressor_ = mode_.active() ? std::make_unique<Compressor>() : nullptr;
    // Only the byte count restarts per key; seq_ goes on as SSH requires.
    bytes_ = 0;
    encrypted_ = true;
    return {};
}

void PacketWriter::authenticated() {
    // Makes the compressor here only when mode_ reports that compression waits for authentication.
    if (mode_.authenticated()) compressor_ = std::make_unique<Compressor>();
}

// Padding bytes come from a pool refilled in large draws: one generator call
// per packet would cost more than the padding is worth.
void PacketWriter::random_padding(std::uint8_t* out, std::size_t n) {
    // Any rest of the pool is dropped when a request would run past its end. A padding length fits
    // in one byte, so one 4096-byte draw always covers a request.
    if (random_pos_ + n > random_pool_.size()) {
        random_pool_.resize(4096);
        RAND_bytes(random_pool_.data(), static_cast<int>(random_pool_.size()));
        random_pos_ = 0;
    }
    std::memcpy(out, random_pool_.data() + random_pos_, n);
    random_pos_ += n;
}

core::Status PacketWriter::write(ByteView head, ByteView body, PacketBuffer& out) {
    if (compressor_) {
        // Once compressed, the body is part of scratch_ and is no longer brought in by the cipher
        // from its own place.
        joined_.assign(head.begin(), head.end());
        joined_.insert(joined_.end(), body.begin(), body.end());
        HOLVEX_TRY_VOID(compressor_->compress(joined_, scratch_));
        head = scratch_;
        body = {};
    }
    const std::size_t payload_size = head.size() + body.size();
    const std::size_t block = cipher_->block_size();
    std::size_t aligned = 1 + payload_size + (cipher_->length_outside_alignment() ? 0 : 4);
    // Padding is never zero and is at least 4. For example, under ChaCha20 (block 8, length
    // outside) a 100-byte payload gives aligned 101 and padding 3, raised to 11, so packet_length
    // is 112. Under CTR with MAC-then-encrypt (block 16), aligned is 105 and padding is 7, so 108
    // + 4 = 112.
    std::size_t padding = block - aligned % block;
    if (padding < 4) padding += block;
    const std::size_t packet_length = 1 + payload_size + padding;
    const std::size_t total = 4 + packet_length + cipher_->tag_size();
    const std::size_t start = out.size();
    // Packets are appended, so several can be batched; p is taken after the resize, since the
    // resize may move the data.
    out.resize(start + total);
    std::uint8_t* p = out.data() + start;
    store_be32(p, static_cast<std::uint32_t>(packet_length));
    p[4] = static_cast<std::uint8_t>(padding);
    std::memcpy(p + 5, head.data(), head.size());
    random_padding(p + 5 + payload_size, padding);
    // The head is already in place; the body is brought in by the cipher, and the tag lands right
    // after the packet.
    cipher_->seal(seq_, PacketPlain{p, 4 + packet_length, 5 + head.size(), body}, p + 4 + packet_length);
    ++seq_;
    bytes_ += total;
    return {};
}

PacketReader::PacketReader() : buffer_(128 * 1024) {
    cipher_ = std::move(*PacketCipher::create(no_keys(), false));
}

core::Status PacketReader::set_keys(const DirectionKeys& keys, const std::string& compression, bool authenticated) {
    HOLVEX_TRY(cipher_, PacketCipher::create(keys, false));
    mode_.select(compression, authenticated);
    decompressor_ = mode_.active() ? std::make_unique<Decompressor>(max_payload_size) : nullptr;
    bytes_ = 0;
    return {};
}

void PacketReader::authenticated() {
    if (mode_.authenticated()) decompressor_ = std::make_unique<Decompressor>(max_payload_size);
}

std::span<std::uint8_t> PacketReader::space() {
    if (begin_ == end_) begin_ = end_ = 0;
    // Keep reads large: a nearly full tail is moved to the front first.
    if (buffer_.size() - end_ < 32 * 1024 && begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Room for the largest packet, tag included.
    const std::size_t most = max_packet_length + 4 + 64;
    // Doubles only when full, up to the largest packet plus length field and 64 tag bytes.
    if (end_ == buffer_.size() && buffer_.size() < most) buffer_.resize(std::min(most, buffer_.size() * 2));
    return {buffer_.data() + end_, buffer_.size() - end_};
}

core::Result<std::optional<ByteView>> PacketReader::next() {
    const std::size_t available = end_ - begin_;
    std::uint8_t* p = buffer_.data() + begin_;
    // The length is decoded once per packet and kept in packet_length_ across calls, because
    // open_length may decrypt in place and must not run twice.
    if (!packet_length_) {
        if (available < cipher_->length_prefix_size()) return std::nullopt;
        const std::uint32_t length = cipher_->open_length(seq_, p);
        const std::size_t block = cipher_->block_size();
        const std::size_t aligned = length + (cipher_->length_outside_alignment() ? 0 : 4);
        // The length must cover the padding length byte and 4 padding bytes, fit the maximum,
        // align to the block, and include the prefix already read. For example, a 16-byte CTR
        // prefix needs a length of at least 12.
        if (length < 5 || length > max_packet_length || aligned % block != 0 ||
            length + 4 < cipher_->length_prefix_size())
            return core::fail(fmt::format("invalid packet length {}", length));
        packet_length_ = length;
    }
    const std::size_t length = *packet_length_;
    const std::size_t total = 4 + length + cipher_->tag_size();
    if (available < total) return std::nullopt;
    if (!cipher_->open(seq_, p, 4 + length, p + 4 + length)) return core::fail("message authentication code incorrect");
    const std::size_t padding = p[4];
    // padding + 1 < length leaves a payload of at least one byte.
    if (padding < 4 || padding + 1 >= length) return core::fail(fmt::format("invalid padding length {}", padding));
    ByteView payload(p + 5, length - padding - 1);
    // The packet is consumed before decompression, so a decompression error still moves past it.
    packet_length_.reset();
    begin_ += total;
    ++seq_;
    bytes_ += total;
    if (decompressor_) {
        HOLVEX_TRY_VOID(decompressor_->decompress(payload, payload_));
        if (payload_.empty()) return core::fail("empty packet");
        return ByteView(payload_);
    }
    // The view points into buffer_ or payload_, so it holds until the next space() or next() call
    // moves or overwrites those bytes.
    return payload;
}

}  // namespace holvex::ssh
