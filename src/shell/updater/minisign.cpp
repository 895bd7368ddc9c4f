/*
 * Reads minisign key and signature files and verifies signatures with OpenSSL. Each reader takes
 * its lines through Lines in a fixed order. It decodes each base64 line to an exact byte count and
 * slices the fields with take. The public parse functions prefix any failure with "not a minisign
 * ...". verify checks the key id, then the Ed25519 signature over the data or its BLAKE2b-512
 * hash, then the global signature.
 */
#include "shell/updater/minisign.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/base64.hpp"

namespace holvex::shell::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t algorithm_size = 2;
// A decoded key line is 42 bytes: two algorithm bytes, the 8-byte key id and the 32-byte key. A
// signature line is 74 bytes, with a 64-byte signature in place of the key.
constexpr std::size_t key_line_size = algorithm_size + 8 + 32;
constexpr std::size_t signature_line_size = algorithm_size + 8 + 64;

// The lines of a key or signature file, without their "\n" or "\r\n".
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}

    // Returns the text up to the next "\n" and drops one trailing "\r"; the last line needs no
    // newline. For "a\r\n\nb" it yields "a", "", "b", then nullopt, so an empty line in the middle
    // is returned, not skipped.
    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        const auto end = rest_.find('\n');
        auto line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

    // Nothing but empty lines is left.
    bool at_end() const { return rest_.find_first_not_of("\r\n") == std::string_view::npos; }

private:
    std::string_view rest_;
};

// Also fails when no line is left. The returned view points into the parsed text and lives only as
// long as that text does.
core::Result<std::string_view> comment_line(Lines& lines, std::string_view prefix, std::string_view what) {
    auto line = lines.next();
    if (!line || !line->starts_with(prefix)) return core::fail(fmt::format("the {} line is missing", what));
    return line->substr(prefix.size());
}

// A line that decodes to any length other than `size` is refused, which is what lets take slice
// the result without further checks.
core::Result<std::vector<std::uint8_t>> base64_line(Lines& lines, std::size_t size, std::string_view what) {
    auto line = lines.next();
    auto bytes = line ? core::base64_decode(*line) : std::nullopt;
    if (!bytes || bytes->size() != size)
        return core::fail(fmt::format("the {} line is not the base64 of {} bytes", what, size));
    return std::move(*bytes);
}

// Copies the first N bytes; each caller passes a span that base64_line has already made at least N
// long.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

core::Error not_a(std::string_view what, core::Error cause) {
    return core::Error(fmt::format("not a minisign {}: {}", what, cause.message()));
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Any OpenSSL failure counts as not verifying. Ed25519 goes through the one-shot EVP_DigestVerify
// with no digest named, as OpenSSL requires for this key type.
bool ed25519_verifies(const PublicKey& key, std::span<const std::uint8_t, 64> signature,
                      std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::string_view data) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
        size != digest.size())
        return std::nullopt;
    return digest;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Accepts only an "Ed" key line after the untrusted comment, with nothing but blank lines after
// it. Bytes 2 to 9 become the key id, and bytes 10 to 41 become the key.
core::Result<PublicKey> read_public_key(std::string_view text) {
    Lines lines(text);
    HOLVEX_TRY_VOID(comment_line(lines, untrusted_prefix, "untrusted comment"));
    HOLVEX_TRY(auto bytes, base64_line(lines, key_line_size, "key"));
    if (bytes[0] != 'E' || bytes[1] != 'd') return core::fail("the key is not an Ed25519 key");
    if (!lines.at_end()) return core::fail("text follows the key line");
    const std::span<const std::uint8_t> fields(bytes);
    return PublicKey{take<8>(fields.subspan(algorithm_size)), take<32>(fields.subspan(algorithm_size + 8))};
}

core::Result<Signature> read_signature(std::string_view text) {
    Lines lines(text);
    HOLVEX_TRY_VOID(comment_line(lines, untrusted_prefix, "untrusted comment"));
    HOLVEX_TRY(auto bytes, base64_line(lines, signature_line_size, "signature"));
    Signature out;
    // Any pair other than "ED" or "Ed" is refused before the remaining lines are read.
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        out.algorithm = Algorithm::prehashed;
    } else if (bytes[0] == 'E' && bytes[1] == 'd') {
        out.algorithm = Algorithm::legacy;
    } else {
        return core::fail("the signature algorithm is neither ED nor Ed");
    }
    const std::span<const std::uint8_t> fields(bytes);
    out.key_id = take<8>(fields.subspan(algorithm_size));
    out.signature = take<64>(fields.subspan(algorithm_size + 8));
    // The trusted comment and global signature lines must follow in this order.
    HOLVEX_TRY(auto comment, comment_line(lines, trusted_prefix, "trusted comment"));
    out.trusted_comment = std::string(comment);
    HOLVEX_TRY(auto global, base64_line(lines, 64, "global signature"));
    out.global_signature = take<64>(global);
    if (!lines.at_end()) return core::fail("text follows the global signature line");
    return out;
}

}  // namespace

// Gives messages such as "not a minisign public key: the key line is not the base64 of 42 bytes".
core::Result<PublicKey> parse_public_key(std::string_view text) {
    auto key = read_public_key(text);
    if (!key) return core::fail(not_a("public key", std::move(key).error()));
    return key;
}

core::Result<PublicKey> parse_public_key_base64(std::string_view base64) {
    auto text = core::base64_decode(base64);
    if (!text) return core::fail("not a minisign public key: the key file text is not base64");
    // The decoded bytes are read as the file's text, so valid base64 that is not a key file fails
    // inside parse_public_key.
    return parse_public_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

core::Result<Signature> parse_signature(std::string_view text) {
    auto signature = read_signature(text);
    if (!signature) return core::fail(not_a("signature", std::move(signature).error()));
    return signature;
}

std::string key_id_text(const KeyId& id) {
    // minisign shows the id as a little-endian number.
    std::string out;
    // Walks the bytes from last to first, so the id bytes 01 02 … 08 give "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

core::Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
    // A key id mismatch is reported before any cryptography, naming both ids.
    if (signature.key_id != key.key_id)
        return core::fail(fmt::format("the signature was made with the key {}, not with the key {}",
                                      key_id_text(signature.key_id), key_id_text(key.key_id)));
    bool signed_data = false;
    if (signature.algorithm == Algorithm::prehashed) {
        const auto digest = blake2b_512(data);
        signed_data = digest && ed25519_verifies(key, signature.signature, *digest);
    } else {
        signed_data = ed25519_verifies(key, signature.signature, bytes_of(data));
    }
    if (!signed_data) return core::fail("the signature does not match the data");
    // The global message is the 64 signature bytes followed by the trusted comment's bytes; a
    // 10-byte comment gives a 74-byte message. An altered comment fails here even when the data
    // verifies.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verifies(key, signature.global_signature, global))
        return core::fail("the trusted comment's signature does not verify");
    return {};
}

}  // namespace holvex::shell::minisign
