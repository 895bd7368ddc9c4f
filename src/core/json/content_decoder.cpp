/*
 * Implements Decoder over a buffered Content value, so a tagged union's fields read before its tag
 * can go through the same record readers. Each read takes its value out of content_, moving
 * strings rather than copying them. read_compound wraps a held array or object in a local access
 * object. That object hands each element or entry to a fresh ContentDecoder with the same
 * SecretCodec pointer. The access objects refer into content_ and live only for the visitor call.
 */
#include "core/json/content_decoder.hpp"

namespace holvex::core::json {

namespace {

// Walks the held array by index; next_ counts the elements handed out so far.
class ContentSeqAccess final : public SeqAccess {
public:
    ContentSeqAccess(Content::Seq& seq, const SecretCodec* secrets) : seq_(seq), secrets_(secrets) {}

    Decoded<bool> next_element(const ReadFn& read) override {
        if (next_ == seq_.size()) return false;
        // The element is moved out, so each slot can be read only once.
        ContentDecoder element(std::move(seq_[next_++]), secrets_);
        HOLVEX_TRY_VOID(read(element));
        return true;
    }

    // Moves every unread element into a new array and marks all as consumed, so read_compound's
    // surplus check then passes.
    Decoded<Content> rest() override {
        Content::Seq rest(std::make_move_iterator(seq_.begin() + static_cast<std::ptrdiff_t>(next_)),
                          std::make_move_iterator(seq_.end()));
        next_ = seq_.size();
        return Content{std::move(rest)};
    }

    std::size_t consumed() const { return next_; }
    std::size_t remaining() const { return seq_.size() - next_; }

private:
    Content::Seq& seq_;
    const SecretCodec* secrets_;
    std::size_t next_ = 0;
};

class ContentMapAccess final : public MapAccess {
public:
    ContentMapAccess(Content::Map& map, const SecretCodec* secrets) : map_(map), secrets_(secrets) {}

    // Does not advance; each key must be followed by next_value, skip_value or value_content, each
    // of which moves next_ on by one. The key is moved out, so asking twice without advancing
    // yields the moved-from key.
    Decoded<std::optional<std::string>> next_key() override {
        if (next_ == map_.size()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(map_[next_].key));
    }

    DecodeStatus next_value(const ReadFn& read) override {
        // next_ advances before the read runs, so even a failed read leaves the access positioned
        // on the following entry.
        ContentDecoder value(std::move(map_[next_++].value), secrets_);
        return read(value);
    }

    DecodeStatus skip_value() override {
        ++next_;
        return {};
    }

    Decoded<Content> value_content() override { return std::move(map_[next_++].value); }

private:
    Content::Map& map_;
    const SecretCodec* secrets_;
    std::size_t next_ = 0;
};

}  // namespace

DecodeStatus ContentDecoder::read_string(std::string& out, std::string_view expected) {
    auto* s = std::get_if<std::string>(&content_.data);
    if (!s) return decode_fail(invalid_type(describe(content_), expected));
    out = std::move(*s);
    return {};
}

Decoded<std::size_t> ContentDecoder::read_variant(std::span<const std::string_view> names) {
    if (auto* s = std::get_if<std::string>(&content_.data)) return variant_by_name(*s, names);
    // Numeric tags are accepted here only as unsigned integers, taken as the variant's position.
    if (auto* u = std::get_if<std::uint64_t>(&content_.data)) return variant_by_index(*u, names.size());
    return decode_fail(invalid_type(describe(content_), "variant identifier"));
}

DecodeStatus ContentDecoder::read_u16(std::uint16_t& out) {
    if (auto* u = std::get_if<std::uint64_t>(&content_.data)) {
        // Values above 65535 fail as invalid values. Negative integers fail the same way below,
        // while non-integer forms fail as the wrong type.
        if (*u > UINT16_MAX) return decode_fail(invalid_value(found_unsigned(*u), "u16"));
        out = static_cast<std::uint16_t>(*u);
        return {};
    }
    if (auto* i = std::get_if<std::int64_t>(&content_.data)) return decode_fail(invalid_value(found_signed(*i), "u16"));
    return decode_fail(invalid_type(describe(content_), "u16"));
}

DecodeStatus ContentDecoder::read_bool(bool& out) {
    auto* b = std::get_if<bool>(&content_.data);
    if (!b) return decode_fail(invalid_type(describe(content_), "a boolean"));
    out = *b;
    return {};
}

// Reports only whether the held value is null; there is nothing further to consume from a buffered
// value.
Decoded<bool> ContentDecoder::read_null() {
    return std::holds_alternative<std::monostate>(content_.data);
}

DecodeStatus ContentDecoder::read_compound(const CompoundVisitor& visitor) {
    if (auto* seq = std::get_if<Content::Seq>(&content_.data); seq && visitor.visit_seq) {
        ContentSeqAccess access(*seq, secrets());
        HOLVEX_TRY_VOID(visitor.visit_seq(access));
        // Elements left after the visitor returns fail. With 3 held and 2 read, the text is
        // "invalid length 3, expected 2 elements in sequence".
        if (access.remaining() > 0)
            return decode_fail(
                invalid_length(access.consumed() + access.remaining(), elements_in_sequence(access.consumed())));
        return {};
    }
    // Objects get no surplus check: entries the visitor never asks for are left unread without
    // error.
    if (auto* map = std::get_if<Content::Map>(&content_.data); map && visitor.visit_map) {
        ContentMapAccess access(*map, secrets());
        return visitor.visit_map(access);
    }
    // Also reached when the value is an array or object but the visitor has no function for that
    // form.
    return decode_fail(invalid_type(describe(content_), visitor.expected));
}

}  // namespace holvex::core::json
