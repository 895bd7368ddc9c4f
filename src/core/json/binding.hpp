#pragma once

// Reading and writing the model's records: the building blocks each record's
// reader and writer is made of, and the entry points for JSON text and for
// parsed values.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/json/content_decoder.hpp"
#include "core/json/decoder.hpp"
#include "core/json/text_decoder.hpp"
#include "core/json/value_decoder.hpp"

namespace holvex::core::json {

// ---- reading values

DecodeStatus json_decode(Decoder& d, std::string& out);
DecodeStatus json_decode(Decoder& d, std::uint16_t& out);
DecodeStatus json_decode(Decoder& d, bool& out);
// A path, read from a JSON string ("path string").
DecodeStatus json_decode(Decoder& d, std::filesystem::path& out);

// Absent or null: no value.
template <class T>
DecodeStatus json_decode(Decoder& d, std::optional<T>& out) {
    HOLVEX_TRY(bool null, d.read_null());
    if (null) {
        out.reset();
        return {};
    }
    T value{};
    HOLVEX_TRY_VOID(json_decode(d, value));
    out = std::move(value);
    return {};
}

template <class T>
DecodeStatus json_decode(Decoder& d, std::vector<T>& out) {
    out.clear();
    CompoundVisitor visitor{"a sequence", nullptr, [&](SeqAccess& seq) -> DecodeStatus {
                                for (;;) {
                                    T element{};
                                    HOLVEX_TRY(bool more,
                                               seq.next_element([&](Decoder& e) { return json_decode(e, element); }));
                                    if (!more) return {};
                                    out.push_back(std::move(element));
                                }
                            }};
    return d.read_compound(visitor);
}

// A key that comes again replaces the earlier entry.
template <class T>
DecodeStatus json_decode(Decoder& d, std::map<std::string, T>& out) {
    out.clear();
    CompoundVisitor visitor{"a map",
                            [&](MapAccess& map) -> DecodeStatus {
                                for (;;) {
                                    HOLVEX_TRY(auto key, map.next_key());
                                    if (!key) return {};
                                    T value{};
                                    HOLVEX_TRY_VOID(map.next_value([&](Decoder& v) { return json_decode(v, value); }));
                                    out.insert_or_assign(std::move(*key), std::move(value));
                                }
                            },
                            nullptr};
    return d.read_compound(visitor);
}

// ---- writing values

// What writing needs to know: with a codec, secrets are sealed (the file
// form); without, they are written in clear (the front end's form).
struct WriteContext {
    const SecretCodec* secrets = nullptr;
    // The first failure while writing (a secret that could not be sealed, a
    // path that is no UTF-8 text); the written value is then unusable.
    std::optional<Error> failure;
};

boost::json::value json_encode(const std::string& v, WriteContext& ctx);
boost::json::value json_encode(std::uint16_t v, WriteContext& ctx);
boost::json::value json_encode(bool v, WriteContext& ctx);
// Fails with "path contains invalid UTF-8 characters" for a path that is no text.
boost::json::value json_encode(const std::filesystem::path& v, WriteContext& ctx);

template <class T>
boost::json::value json_encode(const std::optional<T>& v, WriteContext& ctx) {
    if (!v) return nullptr;
    return json_encode(*v, ctx);
}

template <class T>
boost::json::value json_encode(const std::vector<T>& v, WriteContext& ctx) {
    boost::json::array array;
    array.reserve(v.size());
    for (const auto& element : v) array.push_back(json_encode(element, ctx));
    return array;
}

template <class T>
boost::json::value json_encode(const std::map<std::string, T>& v, WriteContext& ctx) {
    boost::json::object object;
    for (const auto& [key, value] : v) object.emplace(key, json_encode(value, ctx));
    return object;
}

// ---- reading records

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// One key of a record, read and written through the same member: required
// ones must be present; the others keep the record's default when absent.
template <class R>
struct Field {
    std::string_view key;
    bool required;
    std::function<DecodeStatus(Decoder&, R&)> read;
    std::function<boost::json::value(const R&, WriteContext&)> write;
};

template <class R, class T>
Field<R> member_field(std::string_view key, bool required, T R::*member) {
    return {key, required, [member](Decoder& d, R& r) { return json_decode(d, r.*member); },
            [member](const R& r, WriteContext& ctx) { return json_encode(r.*member, ctx); }};
}

// A field read by its kind: an optional member is optional, others required.
template <class R, class T>
Field<R> field(std::string_view key, T R::*member) {
    return member_field(key, !is_optional_v<T>, member);
}

// A field that keeps the record's default value when absent (but not null).
template <class R, class T>
Field<R> defaulted(std::string_view key, T R::*member) {
    return member_field(key, false, member);
}

// A plain record's one form: its expectation text ("struct X") and its fields
// in written order. Reading and writing both follow it, so each key is
// spelled once.
template <class R>
struct RecordForm {
    std::string_view expected;
    std::vector<Field<R>> fields;
};

// A plain record: an object with its keys, or an array of its values in
// field order. `expected` is the record's expectation text ("struct X").
template <class R>
DecodeStatus read_record(Decoder& d, R& out, std::string_view expected, std::span<const Field<R>> fields) {
    CompoundVisitor visitor{expected,
                            [&](MapAccess& map) -> DecodeStatus {
                                std::vector<bool> seen(fields.size());
                                for (;;) {
                                    HOLVEX_TRY(auto key, map.next_key());
                                    if (!key) break;
                                    std::size_t i = 0;
                                    while (i < fields.size() && fields[i].key != *key) ++i;
                                    if (i == fields.size()) {
                                        HOLVEX_TRY_VOID(map.skip_value());
                                        continue;
                                    }
                                    if (seen[i]) return decode_fail(duplicate_field(fields[i].key));
                                    seen[i] = true;
                                    HOLVEX_TRY_VOID(map.next_value([&](Decoder& v) { return fields[i].read(v, out); }));
                                }
                                for (std::size_t i = 0; i < fields.size(); ++i)
                                    if (fields[i].required && !seen[i])
                                        return decode_fail(missing_field(fields[i].key));
                                return {};
                            },
                            [&](SeqAccess& seq) -> DecodeStatus {
                                for (std::size_t i = 0; i < fields.size(); ++i) {
                                    HOLVEX_TRY(bool present,
                                               seq.next_element([&](Decoder& e) { return fields[i].read(e, out); }));
                                    if (!present && fields[i].required)
                                        return decode_fail(invalid_length(i, with_elements(expected, fields.size())));
                                }
                                return {};
                            }};
    return d.read_compound(visitor);
}

template <class R>
DecodeStatus read_record(Decoder& d, R& out, const RecordForm<R>& form) {
    return read_record<R>(d, out, form.expected, form.fields);
}

// Appends the record's fields to `out` in the form's order; an absent
// optional member is written as null.
template <class R>
void write_fields(boost::json::object& out, const R& v, WriteContext& ctx, const RecordForm<R>& form) {
    for (const auto& f : form.fields) out.emplace(f.key, f.write(v, ctx));
}

template <class R>
boost::json::value write_record(const R& v, WriteContext& ctx, const RecordForm<R>& form) {
    boost::json::object out;
    write_fields(out, v, ctx, form);
    return out;
}

// A tagged union's tag and the fields kept for its variant.
struct Tagged {
    std::size_t variant;
    Content fields;
};

// Reads a tagged union up to its variant: the tag may stand at any position
// of the object (or first in the array form); everything else is kept.
Decoded<Tagged> read_tagged(Decoder& d, std::string_view tag, std::string_view expected,
                            std::span<const std::string_view> variants);

// A variant without fields: ignores what remains of the object; in the
// array form nothing may follow the tag.
DecodeStatus read_unit_variant(Decoder& fields, std::string_view expected);

// ---- entry points for reading

// Reads one T from JSON text: failures carry " at line L column C"; repeated
// keys, trailing characters and the nesting limit are reported. `secrets`
// opens sealed secrets (none: they stay unusable).
template <class T>
Result<T> decode_text(std::string_view text, const SecretCodec* secrets = nullptr) {
    TextReader reader(text);
    TextDecoder decoder(reader, secrets);
    T value{};
    if (auto s = json_decode(decoder, value); !s) return fail(reader.fix_position(s.error()).to_error());
    if (auto s = reader.end(); !s) return fail(s.error().to_error());
    return value;
}

// Reads one T from an already parsed value (no positions).
template <class T>
Result<T> decode_value(const boost::json::value& value, const SecretCodec* secrets = nullptr) {
    ValueDecoder decoder(value, secrets);
    T out{};
    if (auto s = json_decode(decoder, out); !s) return fail(s.error().to_error());
    return out;
}

// ---- entry points for writing

// Writes a value with secrets in clear (the front end's form, command replies).
template <class T>
boost::json::value encode_value(const T& v) {
    WriteContext ctx;
    return json_encode(v, ctx);
}

// The same, failing when something in it cannot be written (a path that is
// no UTF-8 text).
template <class T>
Result<boost::json::value> try_encode_value(const T& v) {
    WriteContext ctx;
    auto value = json_encode(v, ctx);
    if (ctx.failure) return fail(std::move(*ctx.failure));
    return value;
}

// Writes a value with its secrets sealed by `secrets` (the file form).
template <class T>
Result<boost::json::value> encode_sealed(const T& v, const SecretCodec& secrets) {
    WriteContext ctx{&secrets, std::nullopt};
    auto value = json_encode(v, ctx);
    if (ctx.failure) return fail(std::move(*ctx.failure));
    return value;
}

}  // namespace holvex::core::json
