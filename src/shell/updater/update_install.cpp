/*
 * Installs an update package. Its minisign signature is parsed before anything is downloaded. The
 * package is then fetched whole and verified, and only a verified body is passed to replace_file
 * through core::spawn_blocking.
 */
#include "shell/updater/update_install.hpp"

#include <fmt/format.h>

#include "platform/replace_file.hpp"
#include "shell/updater/https_get.hpp"

namespace holvex::shell {

namespace {

constexpr unsigned status_ok = 200;

core::Error refused(const core::Error& cause) {
    return core::Error(fmt::format("the update package is refused: {}", cause.message()));
}

}  // namespace

core::awaitable<core::Status> install_update(UpdateManifest manifest, minisign::PublicKey key,
                                             std::filesystem::path executable, std::size_t max_package_bytes,
                                             HttpsTimeouts timeouts) {
    auto signature = minisign::parse_signature(manifest.signature);
    if (!signature) co_return core::fail(refused(signature.error()));
    auto get = https_get(manifest.url, max_package_bytes, timeouts);
    HOLVEX_CO_TRY(auto package, co_await std::move(get));
    if (package.status != status_ok)
        co_return core::fail(fmt::format("the update package server answered {} {}", package.status, package.reason));
    // Only a 200 body that verifies with the build's key reaches the executable; the refusal
    // carries minisign's reason.
    if (auto verified = minisign::verify(key, *signature, package.body); !verified)
        co_return core::fail(refused(verified.error()));
    auto replace = core::spawn_blocking(
        [executable, bytes = std::move(package.body)] { return platform::replace_file(executable, bytes); });
    if (auto replaced = co_await std::move(replace); !replaced)
        co_return core::fail(
            fmt::format("cannot replace the executable {:?}: {}", executable.string(), replaced.error().message()));
    co_return core::Status{};
}

}  // namespace holvex::shell
