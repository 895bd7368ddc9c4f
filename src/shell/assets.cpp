/*
 * Looks up Brotli-compressed assets in a table that use_assets sets once, and decompresses each
 * asset when it is asked for. The content type comes from the path's last extension, matched
 * against a fixed table without regard to case.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace holvex::shell {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> content_types{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
}};

// Set by the executable's entry before any thread starts.
std::span<const EmbeddedAsset> served;

}  // namespace

void use_assets(std::span<const EmbeddedAsset> assets) {
    served = assets;
}

std::string_view content_type_for(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // The dot must come after the last slash, so "/v1.2/readme" has no extension and gets
    // "application/octet-stream".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto extension = path.substr(dot);
        for (const auto& [known, type] : content_types)
            if (std::ranges::equal(extension, known, [](char a, char b) { return (a | 0x20) == b; })) return type;
    }
    return "application/octet-stream";
}

core::Result<std::optional<Asset>> load_asset(std::string_view path) {
    // The path must match exactly, and the table is searched in order.
    const auto it = std::ranges::find(served, path, &EmbeddedAsset::path);
    if (it == served.end()) return std::nullopt;
    // The buffer is sized to the recorded decompressed size. Decoding fails if the output would
    // not fit.
    Asset asset{std::string(content_type_for(path)), std::string(it->size, '\0')};
    std::size_t size = asset.bytes.size();
    const auto result =
        BrotliDecoderDecompress(it->compressed.size(), reinterpret_cast<const std::uint8_t*>(it->compressed.data()),
                                &size, reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
    // A stream that decodes to fewer bytes than recorded is also rejected, so a short asset is
    // never served.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != it->size)
        return core::fail("the embedded asset " + std::string(path) + " cannot be decompressed");
    return asset;
}

}  // namespace holvex::shell
