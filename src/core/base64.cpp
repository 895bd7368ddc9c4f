/*
 * Encodes bytes as padded base64 and decodes it back. Decoding uses a lookup table built at
 * compile time, which maps each alphabet character to its six-bit value.
 */
#include "core/base64.hpp"

#include <algorithm>
#include <array>

namespace holvex::core {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decode_table() {
    std::array<int, 256> table{};
    // Every character outside the alphabet, '=' included, maps to -1, which decoding takes as a
    // failure.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr auto decoding = decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
    std::string out;
    // Each started group of three bytes gives four characters, so 4 bytes take 8.
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, data.size() - i);
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (n > 1) group |= std::uint32_t{data[i + 1]} << 8;
        if (n > 2) group |= data[i + 2];
        // A group of n bytes gives n + 1 characters and fills the rest with '='. One byte 0x4D
        // gives the six-bit values 19 and 16, so the output is "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, bool skip_whitespace) {
    std::string compact;
    if (skip_whitespace) {
        std::copy_if(text.begin(), text.end(), std::back_inserter(compact),
                     [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v'; });
        text = compact;
    }
    // Empty text passes this check and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only in the last group: one trailing '=' means one and two mean two. An
        // '=' anywhere else fails the table lookup.
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4 - padding; ++k) {
            const int v = decoding[static_cast<unsigned char>(text[i + k])];
            if (v < 0) return std::nullopt;
            group |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
        }
        // "TQ==" has padding 2, so it yields one byte, group >> 16 = 0x4D.
        const std::size_t n = 3 - padding;
        for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
    }
    return out;
}

}  // namespace holvex::core
