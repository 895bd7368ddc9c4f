/*
 * Reads and writes a variant whose one field is a Secret, in its clear or its protected JSON form.
 * Reading accepts an object keyed by either of the two configured keys, or an array whose first
 * element is the clear text. A protected value is opened through the decoder's codec, and it falls
 * back to an unreadable Secret that holds the text exactly as read. Writing picks the key from the
 * secret's state and from whether the WriteContext has a codec. A sealing failure is recorded in
 * the context instead of being returned.
 */
#include "core/json/secret.hpp"

namespace holvex::core::json {

namespace {

// When there is no codec, or open yields nothing, the sealed text becomes the unreadable form, so
// a later write emits it unchanged.
Secret opened(std::string sealed, const SecretCodec* codec) {
    auto clear = codec ? codec->open(sealed) : std::nullopt;
    if (clear) return std::move(*clear);
    return Secret::unreadable(std::move(sealed));
}

// Builds the single-key object that every write branch returns.
boost::json::object one_entry(std::string_view key, boost::json::value value) {
    boost::json::object out;
    out.emplace(key, std::move(value));
    return out;
}

}  // namespace

DecodeStatus read_secret_variant(Decoder& d, Secret& out, std::string_view expected, SecretKeys keys) {
    CompoundVisitor visitor{expected,
                            [&](MapAccess& map) -> DecodeStatus {
                                std::optional<std::string> clear;
                                std::optional<std::string> sealed;
                                for (;;) {
                                    HOLVEX_TRY(auto key, map.next_key());
                                    if (!key) break;
                                    // Keys other than the two configured ones are skipped, and
                                    // slot points at whichever optional this key fills.
                                    auto* slot = *key == keys.clear ? &clear : *key == keys.sealed ? &sealed : nullptr;
                                    if (!slot) {
                                        HOLVEX_TRY_VOID(map.skip_value());
                                        continue;
                                    }
                                    // A key seen twice fails instead of letting the later value
                                    // overwrite the earlier one.
                                    if (*slot) return decode_fail(duplicate_field(*key));
                                    std::string value;
                                    HOLVEX_TRY_VOID(map.next_value([&](Decoder& v) { return json_decode(v, value); }));
                                    *slot = std::move(value);
                                }
                                // Clear text wins when both keys are present, so the sealed text
                                // is then dropped without being opened; with neither key, the
                                // failure names the clear key.
                                if (clear)
                                    out = std::move(*clear);
                                else if (sealed)
                                    out = opened(std::move(*sealed), d.secrets());
                                else
                                    return decode_fail(missing_field(keys.clear));
                                return {};
                            },
                            [&](SeqAccess& seq) -> DecodeStatus {
                                std::string clear;
                                HOLVEX_TRY(bool present,
                                           seq.next_element([&](Decoder& e) { return json_decode(e, clear); }));
                                // An empty array fails as a length error of 0 against an
                                // expectation of one element.
                                if (!present) return decode_fail(invalid_length(0, with_elements(expected, 1)));
                                out = std::move(clear);
                                return {};
                            }};
    return d.read_compound(visitor);
}

boost::json::value write_secret_variant(const Secret& v, SecretKeys keys, WriteContext& ctx) {
    // An unreadable secret goes under the sealed key whether or not there is a codec, so its
    // protected text round-trips unchanged.
    if (const auto* unreadable = v.unreadable()) return one_entry(keys.sealed, json_encode(*unreadable, ctx));
    const std::string& clear = *v.clear();
    if (!ctx.secrets) return one_entry(keys.clear, json_encode(clear, ctx));
    auto sealed = ctx.secrets->seal(clear);
    if (!sealed) {
        // Only the first sealing failure is kept, and the field is written as null so that writing
        // can go on.
        if (!ctx.failure) ctx.failure = std::move(sealed).error();
        return one_entry(keys.sealed, nullptr);
    }
    return one_entry(keys.sealed, json_encode(*sealed, ctx));
}

}  // namespace holvex::core::json
