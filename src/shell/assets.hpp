#pragma once

// The web assets linked into the executable: the front end's build output and
// the static pages, each stored compressed with Brotli under the path it is
// served at. The executable links one generated table (see
// tools/embed_assets.cpp) and hands it over at start; nothing is read from
// files next to it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace holvex::shell {

struct EmbeddedAsset {
    std::string_view path;        // "/index.html"
    std::string_view compressed;  // Brotli stream
    std::size_t size;             // bytes once decompressed
};

// Defined by the generated source of the executable.
std::span<const EmbeddedAsset> embedded_assets();

// Makes `assets` the table load_asset serves; the executable's entry passes
// its embedded_assets() before it starts any thread.
void use_assets(std::span<const EmbeddedAsset> assets);

struct Asset {
    std::string content_type;
    std::string bytes;
};

// The content type served for a path, from its extension;
// "application/octet-stream" for one we do not know.
std::string_view content_type_for(std::string_view path);

// The asset at `path`, decompressed; none for a path that is not in the table.
core::Result<std::optional<Asset>> load_asset(std::string_view path);

}  // namespace holvex::shell
