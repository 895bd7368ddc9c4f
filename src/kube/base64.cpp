/*
 * Converts bytes to and from Base64 text. Encoding packs three bytes into 24 bits and emits four
 * 6-bit symbols, padding the last group. Decoding adds 6 bits per symbol to an accumulator and
 * emits a byte whenever at least 8 are collected, using a lookup table built at compile time.
 */
#include "kube/base64.hpp"

#include <array>
#include <cstdint>

namespace holvex::kube {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, which decode treats as malformed.
constexpr std::array<int8_t, 256> decode_table() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four symbols are written per started group of three bytes: 5 bytes gives (5 + 2) / 3 * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
    }
    // With 4 bytes, rest is 1. The top 12 bits of that byte give two symbols, followed by "==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    static constexpr auto table = decode_table();
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (is_space(c)) continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        const int8_t v = table[static_cast<unsigned char>(c)];
        // A symbol after any '=' is rejected, so padding can only come last.
        if (v < 0 || padding > 0) return std::nullopt;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        ++symbols;
        // Bits short of a whole byte stay in acc. For example, "QQ==" gives 12 bits: one byte is
        // emitted and the 4 leftover bits are ignored.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // '=' counts toward the total. Without whitespace, the input length must be a multiple of 4
    // with at most two '='.
    if (symbols % 4 != 0 || padding > 2) return std::nullopt;
    return out;
}

}  // namespace holvex::kube
