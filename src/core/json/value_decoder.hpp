#pragma once

#include <boost/json/value.hpp>

#include "core/json/decoder.hpp"

namespace holvex::core::json {

// Reads an already parsed value (a command argument, the front end's form).
// Failures carry no position; surplus values in a record's array form fail
// with "fewer elements in array".
class ValueDecoder final : public Decoder {
public:
    ValueDecoder(const boost::json::value& value, const SecretCodec* secrets) : Decoder(secrets), value_(value) {}

    DecodeStatus read_string(std::string& out, std::string_view expected) override;
    Decoded<std::size_t> read_variant(std::span<const std::string_view> names) override;
    DecodeStatus read_u16(std::uint16_t& out) override;
    DecodeStatus read_bool(bool& out) override;
    Decoded<bool> read_null() override;
    DecodeStatus read_compound(const CompoundVisitor& visitor) override;

private:
    const boost::json::value& value_;
};

}  // namespace holvex::core::json
