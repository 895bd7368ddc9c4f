/*
 * Wraps one zlib deflate stream and one inflate stream, each kept across calls. Each packet is
 * therefore compressed against the history of earlier ones, and packets must be decompressed in
 * the order they were compressed. Compression flushes after each payload so the peer can inflate
 * it at once. Decompression grows its output buffer in steps up to a fixed limit.
 */
#include "ssh/compression.hpp"

namespace holvex::ssh {

Compressor::Compressor() {
    deflateInit(&z_, Z_DEFAULT_COMPRESSION);
}
Compressor::~Compressor() {
    deflateEnd(&z_);
}

core::Status Compressor::compress(ByteView in, Bytes& out) {
    // The buffer starts at deflate's bound plus 64 bytes of slack. The loop below still doubles it
    // whenever deflate fills it.
    out.resize(deflateBound(&z_, in.size()) + 64);
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    std::size_t produced = 0;
    do {
        // This is reached only after a pass that filled the buffer, so doubling gives deflate more
        // room to continue.
        if (produced == out.size()) out.resize(out.size() * 2);
        z_.next_out = out.data() + produced;
        z_.avail_out = static_cast<uInt>(out.size() - produced);
        if (deflate(&z_, Z_PARTIAL_FLUSH) != Z_OK) return core::fail("compression failed");
        produced = out.size() - z_.avail_out;
    } while (z_.avail_out == 0);
    out.resize(produced);
    return {};
}

Decompressor::Decompressor(std::size_t limit) : limit_(limit) {
    inflateInit(&z_);
}
Decompressor::~Decompressor() {
    inflateEnd(&z_);
}

core::Status Decompressor::decompress(ByteView in, Bytes& out) {
    // The first guess is four times the input plus 256, capped at the limit. For 100 input bytes
    // that is 656 bytes of room, then 1312, then 2624, and so on up to the limit.
    out.resize(std::min<std::size_t>(limit_, in.size() * 4 + 256));
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    std::size_t produced = 0;
    for (;;) {
        z_.next_out = out.data() + produced;
        z_.avail_out = static_cast<uInt>(out.size() - produced);
        int rc = inflate(&z_, Z_SYNC_FLUSH);
        produced = out.size() - z_.avail_out;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return core::fail("invalid compressed packet");
        // The payload is done when all input was consumed with room to spare, or when inflate can
        // make no progress and has no input left. Otherwise the buffer is full and must grow.
        if (z_.avail_in == 0 && z_.avail_out != 0) break;
        if (rc == Z_BUF_ERROR && z_.avail_in == 0) break;
        // A full buffer that is already at the limit means the payload inflates beyond it, so the
        // payload is refused rather than grown.
        if (out.size() >= limit_) return core::fail("compressed packet too large");
        out.resize(std::min(limit_, out.size() * 2));
    }
    out.resize(produced);
    return {};
}

}  // namespace holvex::ssh
