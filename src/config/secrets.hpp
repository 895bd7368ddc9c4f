#pragma once

#include <filesystem>

#include "core/json/secrets.hpp"

namespace holvex_desktop::config {

// Seals secrets for the current user with the platform's data protection
// and writes them as base64 text.
class UserSecrets final : public holvex::core::json::SecretCodec {
public:
    explicit UserSecrets(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

    holvex::core::Result<std::string> seal(std::string_view clear) const override;
    std::optional<std::string> open(std::string_view sealed) const override;

private:
    std::filesystem::path key_file_;
};

}  // namespace holvex_desktop::config
