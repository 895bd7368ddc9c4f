#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace holvex::platform {

// Per-user data protection: data protected here can be unprotected only with
// the same user's key. The key is a random 32-byte file readable by the user
// alone, made on first use at `key_file` (the caller's choice of place).
// The protected form starts with its version byte.
core::Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data,
                                                const std::filesystem::path& key_file);

// Fails when the data was protected with another key, was changed, or the
// key file is missing or accessible to others.
core::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> data,
                                                  const std::filesystem::path& key_file);

}  // namespace holvex::platform
