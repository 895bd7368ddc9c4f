/*
 * Defines the binding's non-template readers and writers for strings, 16-bit integers, booleans
 * and paths, plus the tagged-union readers. The tagged-union readers give the Decoder a
 * CompoundVisitor with one callback for the object form and one for the array form. Writers record
 * a failure in the WriteContext instead of returning it.
 */
#include "core/json/binding.hpp"

namespace holvex::core::json {

DecodeStatus json_decode(Decoder& d, std::string& out) {
    return d.read_string(out, "a string");
}
DecodeStatus json_decode(Decoder& d, std::uint16_t& out) {
    return d.read_u16(out);
}
DecodeStatus json_decode(Decoder& d, bool& out) {
    return d.read_bool(out);
}

DecodeStatus json_decode(Decoder& d, std::filesystem::path& out) {
    std::string text;
    HOLVEX_TRY_VOID(d.read_string(text, "path string"));
    out = std::move(text);
    return {};
}

// Object form: the tag's value becomes the variant index. Every other key is buffered with its
// value as Content, in input order, for a later read of the variant's fields. A second tag fails
// as a duplicate field, and a missing tag fails as a missing field. Array form: the first element
// is the tag, and the rest become the fields.
Decoded<Tagged> read_tagged(Decoder& d, std::string_view tag, std::string_view expected,
                            std::span<const std::string_view> variants) {
    std::optional<std::size_t> variant;
    Content fields;
    CompoundVisitor visitor{expected,
                            [&](MapAccess& map) -> DecodeStatus {
                                Content::Map kept;
                                for (;;) {
                                    HOLVEX_TRY(auto key, map.next_key());
                                    if (!key) break;
                                    if (*key != tag) {
                                        HOLVEX_TRY(auto value, map.value_content());
                                        kept.push_back({std::move(*key), std::move(value)});
                                        continue;
                                    }
                                    if (variant) return decode_fail(duplicate_field(tag));
                                    HOLVEX_TRY_VOID(map.next_value([&](Decoder& v) -> DecodeStatus {
                                        HOLVEX_TRY(variant, v.read_variant(variants));
                                        return {};
                                    }));
                                }
                                if (!variant) return decode_fail(missing_field(tag));
                                fields.data = std::move(kept);
                                return {};
                            },
                            [&](SeqAccess& seq) -> DecodeStatus {
                                HOLVEX_TRY(bool present, seq.next_element([&](Decoder& e) -> DecodeStatus {
                                    HOLVEX_TRY(variant, e.read_variant(variants));
                                    return {};
                                }));
                                if (!present) return decode_fail(missing_field(tag));
                                HOLVEX_TRY(fields, seq.rest());
                                return {};
                            }};
    HOLVEX_TRY_VOID(d.read_compound(visitor));
    return Tagged{*variant, std::move(fields)};
}

// Object form: skips every remaining key and value, so extra fields are accepted; the array
// callback reads no element itself.
DecodeStatus read_unit_variant(Decoder& fields, std::string_view expected) {
    CompoundVisitor visitor{expected,
                            [](MapAccess& map) -> DecodeStatus {
                                for (;;) {
                                    HOLVEX_TRY(auto key, map.next_key());
                                    if (!key) return {};
                                    HOLVEX_TRY_VOID(map.skip_value());
                                }
                            },
                            [](SeqAccess&) -> DecodeStatus { return {}; }};
    return fields.read_compound(visitor);
}

boost::json::value json_encode(const std::string& v, WriteContext&) {
    return boost::json::string(v);
}
// Widened to int64 to build the boost::json number.
boost::json::value json_encode(std::uint16_t v, WriteContext&) {
    return static_cast<std::int64_t>(v);
}
boost::json::value json_encode(bool v, WriteContext&) {
    return v;
}

// Keeps only the first failure and returns null so the enclosing value can still be built; callers
// must check ctx.failure before using the result.
boost::json::value json_encode(const std::filesystem::path& v, WriteContext& ctx) {
    if (!is_utf8(v.native())) {
        if (!ctx.failure) ctx.failure = Error("path contains invalid UTF-8 characters");
        return nullptr;
    }
    return boost::json::string(v.native());
}

}  // namespace holvex::core::json
