// The embedded asset table against the folder it was made from.

#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace holvex::shell;

// Loads each file in the asset folder by its relative path with a leading slash, then compares its
// bytes and content type. The count check shows the table has no entry beyond the files on disk.
// Lookup is exact: the root, an empty path, a missing name, a path without the slash, a different
// case and a path with .. all load as empty, not as an error.
TEST(EmbeddedAssets, EveryFileIsServedWithItsContentType) {
    // Selects the embedded table for the load_asset calls that follow.
    use_assets(embedded_assets());
    const fs::path folder = HOLVEX_ASSETS_DIR;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const auto path = "/" + fs::relative(entry.path(), folder).generic_string();
        SCOPED_TRACE(path);
        auto asset = load_asset(path);
        ASSERT_TRUE(asset && *asset);
        std::ifstream in(entry.path(), std::ios::binary);
        EXPECT_EQ((*asset)->bytes, std::string(std::istreambuf_iterator<char>(in), {}));
        EXPECT_EQ((*asset)->content_type, content_type_for(path));
    }
    EXPECT_EQ(embedded_assets().size(), files);
    EXPECT_TRUE(load_asset("/index.html") && *load_asset("/index.html"));
    EXPECT_TRUE(load_asset("/splash.html") && *load_asset("/splash.html"));
    for (const auto* unknown : {"/", "", "/missing.html", "index.html", "/INDEX.HTML", "/../index.html"}) {
        auto asset = load_asset(unknown);
        ASSERT_TRUE(asset);
        EXPECT_FALSE(*asset) << unknown;
    }
}

// The type depends only on the last extension, compared without case. Anything unknown gets the
// generic binary type, including a dot in a folder name and a compound extension.
TEST(EmbeddedAssets, ContentTypesComeFromTheExtension) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-CPyR0jsn.js", "text/javascript; charset=utf-8"},
        {"/assets/index-BBeqJoPj.css", "text/css; charset=utf-8"},
        {"/assets/logo-BQZL4opX.png", "image/png"},
        {"/LOGO.PNG", "image/png"},
        {"/icon.svg", "image/svg+xml"},
        {"/font.woff2", "font/woff2"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/archive.tar.zst", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}
