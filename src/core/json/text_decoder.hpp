#pragma once

#include "core/json/decoder.hpp"
#include "core/json/text_reader.hpp"

namespace holvex::core::json {

// Reads values straight from JSON text. Every failure carries the position
// where reading stopped; repeated keys reach the record readers.
class TextDecoder final : public Decoder {
public:
    TextDecoder(TextReader& reader, const SecretCodec* secrets) : Decoder(secrets), reader_(reader) {}

    DecodeStatus read_string(std::string& out, std::string_view expected) override;
    Decoded<std::size_t> read_variant(std::span<const std::string_view> names) override;
    DecodeStatus read_u16(std::uint16_t& out) override;
    DecodeStatus read_bool(bool& out) override;
    Decoded<bool> read_null() override;
    DecodeStatus read_compound(const CompoundVisitor& visitor) override;

    // Reads any value as it stands.
    Decoded<Content> read_content();

    TextReader& reader() { return reader_; }

private:
    template <class T>
    Decoded<T> fix(Decoded<T> result) const {
        if (!result) return decode_fail(reader_.fix_position(std::move(result).error()));
        return result;
    }

    TextReader& reader_;
};

}  // namespace holvex::core::json
