#pragma once

#include "core/json/decoder.hpp"

namespace holvex::core::json {

// Reads the buffered fields of a tagged union once its variant is known.
// Surplus array values fail with the "{} elements in sequence" text.
class ContentDecoder final : public Decoder {
public:
    ContentDecoder(Content content, const SecretCodec* secrets) : Decoder(secrets), content_(std::move(content)) {}

    DecodeStatus read_string(std::string& out, std::string_view expected) override;
    Decoded<std::size_t> read_variant(std::span<const std::string_view> names) override;
    DecodeStatus read_u16(std::uint16_t& out) override;
    DecodeStatus read_bool(bool& out) override;
    Decoded<bool> read_null() override;
    DecodeStatus read_compound(const CompoundVisitor& visitor) override;

private:
    Content content_;
};

}  // namespace holvex::core::json
