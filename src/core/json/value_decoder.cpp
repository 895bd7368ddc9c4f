/*
 * Reads an already parsed boost::json tree. Each ValueDecoder wraps one value by reference, and a
 * compound value gives the visitor a sequence or map access that builds a fresh ValueDecoder for
 * each element or entry and passes the secrets codec down. Scalars are checked by their JSON kind.
 * The tree must outlive every decoder and access, since they hold references and iterators into
 * it.
 */
#include "core/json/value_decoder.hpp"

namespace holvex::core::json {

namespace {

// Walks the array front to back; next_ is the index of the first element not yet handed out and
// stops at the size.
class ValueSeqAccess final : public SeqAccess {
public:
    ValueSeqAccess(const boost::json::array& array, const SecretCodec* secrets) : array_(array), secrets_(secrets) {}

    Decoded<bool> next_element(const ReadFn& read) override {
        if (next_ == array_.size()) return false;
        ValueDecoder element(array_[next_++], secrets_);
        HOLVEX_TRY_VOID(read(element));
        return true;
    }

    // Takes every element not yet read, as Content, so remaining() is zero afterwards.
    Decoded<Content> rest() override {
        Content::Seq rest;
        for (; next_ < array_.size(); ++next_) rest.push_back(to_content(array_[next_]));
        return Content{std::move(rest)};
    }

    std::size_t remaining() const { return array_.size() - next_; }

private:
    const boost::json::array& array_;
    const SecretCodec* secrets_;
    std::size_t next_ = 0;
};

class ValueMapAccess final : public MapAccess {
public:
    ValueMapAccess(const boost::json::object& object, const SecretCodec* secrets)
        : next_(object.begin()), end_(object.end()), secrets_(secrets) {}

    // Does not advance: the key stays current until next_value, skip_value or value_content moves
    // past its entry, so each key must be followed by exactly one of them, and none may be called
    // once this has reported the end.
    Decoded<std::optional<std::string>> next_key() override {
        if (next_ == end_) return std::optional<std::string>();
        return std::optional<std::string>(std::string(next_->key()));
    }

    DecodeStatus next_value(const ReadFn& read) override {
        ValueDecoder value((next_++)->value(), secrets_);
        return read(value);
    }

    DecodeStatus skip_value() override {
        ++next_;
        return {};
    }

    Decoded<Content> value_content() override { return to_content((next_++)->value()); }

private:
    boost::json::object::const_iterator next_;
    boost::json::object::const_iterator end_;
    const SecretCodec* secrets_;
};

}  // namespace

DecodeStatus ValueDecoder::read_string(std::string& out, std::string_view expected) {
    if (!value_.is_string()) return decode_fail(invalid_type(describe(value_), expected));
    out = value_.get_string();
    return {};
}

Decoded<std::size_t> ValueDecoder::read_variant(std::span<const std::string_view> names) {
    if (!value_.is_string()) return decode_fail(invalid_type(describe(value_), "variant identifier"));
    return variant_by_name(value_.get_string(), names);
}

DecodeStatus ValueDecoder::read_u16(std::uint16_t& out) {
    if (value_.is_int64() || value_.is_uint64()) {
        const auto content = to_content(value_);
        // Only the unsigned alternative up to 65535 is accepted; an integer held in another form,
        // or 70000, fails as an invalid value rather than an invalid type.
        if (auto* u = std::get_if<std::uint64_t>(&content.data); u && *u <= UINT16_MAX) {
            out = static_cast<std::uint16_t>(*u);
            return {};
        }
        return decode_fail(invalid_value(describe(content), "u16"));
    }
    return decode_fail(invalid_type(describe(value_), "u16"));
}

DecodeStatus ValueDecoder::read_bool(bool& out) {
    if (!value_.is_bool()) return decode_fail(invalid_type(describe(value_), "a boolean"));
    out = value_.get_bool();
    return {};
}

Decoded<bool> ValueDecoder::read_null() {
    return value_.is_null();
}

DecodeStatus ValueDecoder::read_compound(const CompoundVisitor& visitor) {
    // An array is taken only when the visitor has visit_seq, an object only when it has visit_map;
    // an array offered to a map-only visitor fails with the visitor's expected text.
    if (value_.is_array() && visitor.visit_seq) {
        ValueSeqAccess access(value_.get_array(), secrets());
        HOLVEX_TRY_VOID(visitor.visit_seq(access));
        // Elements the visitor left unread are an error: a three-element array read as a two-field
        // record leaves one and fails with length 3.
        if (access.remaining() > 0)
            return decode_fail(invalid_length(value_.get_array().size(), "fewer elements in array"));
        return {};
    }
    if (value_.is_object() && visitor.visit_map) {
        ValueMapAccess access(value_.get_object(), secrets());
        return visitor.visit_map(access);
    }
    return decode_fail(invalid_type(describe(value_), visitor.expected));
}

}  // namespace holvex::core::json
