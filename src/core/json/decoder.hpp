#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/content.hpp"
#include "core/json/decode_error.hpp"
#include "core/json/secrets.hpp"

namespace holvex::core::json {

class Decoder;
using ReadFn = std::function<DecodeStatus(Decoder&)>;

// The entries of an object being read, one after the other.
class MapAccess {
public:
    virtual ~MapAccess() = default;
    // The next key, or nothing at the end of the object.
    virtual Decoded<std::optional<std::string>> next_key() = 0;
    // Reads the value of the key just returned.
    virtual DecodeStatus next_value(const ReadFn& read) = 0;
    virtual DecodeStatus skip_value() = 0;
    virtual Decoded<Content> value_content() = 0;
};

// The elements of an array being read, one after the other.
class SeqAccess {
public:
    virtual ~SeqAccess() = default;
    // Reads the next element; false at the end of the array.
    virtual Decoded<bool> next_element(const ReadFn& read) = 0;
    // The elements not read yet, as one array.
    virtual Decoded<Content> rest() = 0;
};

// How an object or array is read: `expected` names the thing for the error
// texts; a form without a function is not accepted.
struct CompoundVisitor {
    std::string_view expected;
    std::function<DecodeStatus(MapAccess&)> visit_map;
    std::function<DecodeStatus(SeqAccess&)> visit_seq;
};

// The position of `found` among a union's variant names; unknown names fail.
Decoded<std::size_t> variant_by_name(std::string_view found, std::span<const std::string_view> names);
// A variant given by its position (read only inside a union's buffered fields).
Decoded<std::size_t> variant_by_index(std::uint64_t found, std::size_t count);

// A source of one JSON value: JSON text, a buffered value inside a tagged
// union, or an already parsed boost::json::value. Each record's reader is
// written once against this interface.
class Decoder {
public:
    explicit Decoder(const SecretCodec* secrets) : secrets_(secrets) {}
    virtual ~Decoder() = default;

    virtual DecodeStatus read_string(std::string& out, std::string_view expected) = 0;
    // A tagged union's tag: the index of the variant it names.
    virtual Decoded<std::size_t> read_variant(std::span<const std::string_view> names) = 0;
    virtual DecodeStatus read_u16(std::uint16_t& out) = 0;
    virtual DecodeStatus read_bool(bool& out) = 0;
    // Consumes a null when one stands here.
    virtual Decoded<bool> read_null() = 0;
    virtual DecodeStatus read_compound(const CompoundVisitor& visitor) = 0;

    // How sealed secrets are opened; null when the source holds none.
    const SecretCodec* secrets() const { return secrets_; }

private:
    const SecretCodec* secrets_;
};

}  // namespace holvex::core::json
