#pragma once

// zlib compression of packet payloads: one stream per direction that lives
// from one key exchange to the next, flushed at every packet.

#include <zlib.h>

#include <memory>

#include "core/error.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

class Compressor {
public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    // Replaces `out` with the compressed form of `in`.
    core::Status compress(ByteView in, Bytes& out);

private:
    z_stream z_{};
};

class Decompressor {
public:
    // A payload that inflates beyond `limit` bytes is refused.
    explicit Decompressor(std::size_t limit);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    core::Status decompress(ByteView in, Bytes& out);

private:
    z_stream z_{};
    std::size_t limit_;
};

}  // namespace holvex::ssh
