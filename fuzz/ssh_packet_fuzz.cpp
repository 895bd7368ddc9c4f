// The packet decoder on bytes from the network: the first input byte picks
// the cipher suite and compression, the rest is what the peer sent.

#include <cstring>

#include "ssh/packet_codec.hpp"

using namespace holvex::ssh;

namespace {

// Pairs a cipher with a MAC name; the MAC is empty for "none" and for the two AEAD ciphers, which
// carry their own tag.
struct Suite {
    const char* cipher;
    const char* mac;
};
const Suite suites[] = {{"none", ""},
                        {"chacha20-poly1305@openssh.com", ""},
                        {"aes256-gcm@openssh.com", ""},
                        {"aes128-ctr", "hmac-sha2-256"},
                        {"aes256-ctr", "hmac-sha2-512-etm@openssh.com"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The low seven bits pick the suite and the top bit turns on compression: a first byte of 0x83
    // gives 3 % 5 = 3, aes128-ctr with hmac-sha2-256, compressed with zlib.
    const Suite& suite = suites[(data[0] & 0x7f) % std::size(suites)];
    const bool compressed = data[0] & 0x80;
    PacketReader reader;
    // Only plain "none" without compression keeps the reader as it starts; every other case
    // installs fixed keys in the order IV, cipher key, MAC key.
    if (std::strcmp(suite.cipher, "none") != 0 || compressed) {
        DirectionKeys keys{suite.cipher, suite.mac, Bytes(16, 1), Bytes(64, 2), Bytes(64, 3)};
        if (!reader.set_keys(keys, compressed ? "zlib" : "none", false)) return 0;
    }
    ByteView input(data + 1, size - 1);
    // Each pass copies as much input as the reader has room for, then asks for one packet; 1000
    // passes bound the work per input.
    for (int packets = 0; packets < 1000; ++packets) {
        auto space = reader.space();
        const std::size_t n = std::min(space.size(), input.size());
        std::memcpy(space.data(), input.data(), n);
        reader.commit(n);
        input = input.subspan(n);
        auto packet = reader.next();
        // Stops on a decode error, or when the reader wants more bytes and none are left.
        if (!packet || (!packet->has_value() && input.empty())) break;
    }
    return 0;
}
