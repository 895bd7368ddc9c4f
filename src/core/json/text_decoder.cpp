/*
 * Implements the Decoder interface directly over a TextReader, consuming JSON text token by token
 * without building a tree first. read_compound checks the opening bracket against the visitor's
 * callbacks and counts nesting depth. It then hands a TextSeqAccess or TextMapAccess to the
 * callback and afterwards requires the matching closing bracket. The two access classes track
 * comma separation through their first_ flag, so each instance serves exactly one array or object.
 * read_variant, read_u16 and read_compound pass failures through fix, which gives a position to
 * any error that lacks one.
 */
#include "core/json/text_decoder.hpp"

namespace holvex::core::json {

namespace {

// Steps through the elements of one array; first_ is true until the first element has been read,
// since only later elements are preceded by a comma.
class TextSeqAccess final : public SeqAccess {
public:
    explicit TextSeqAccess(TextDecoder& decoder) : decoder_(decoder) {}

    // Returns false at the closing bracket without consuming it, leaving that to end_seq in
    // read_compound.
    Decoded<bool> next_element(const ReadFn& read) override {
        auto& r = decoder_.reader();
        auto c = r.skip_whitespace();
        if (!c) return decode_fail(r.peek_error(syntax::eof_list));
        if (*c == ']') return false;
        // A comma is consumed only between elements; for "[1,]" the comma is eaten, the ']' that
        // follows is reported as a trailing comma, and "[,1]" fails as expected_list_comma_or_end.
        if (*c == ',' && !first_) {
            r.eat();
            c = r.skip_whitespace();
        } else if (first_) {
            first_ = false;
        } else {
            // After the first element, anything other than ',' or ']' fails, e.g. "[1 2]".
            return decode_fail(r.peek_error(syntax::expected_list_comma_or_end));
        }
        if (!c) return decode_fail(r.peek_error(syntax::eof_value));
        if (*c == ']') return decode_fail(r.peek_error(syntax::trailing_comma));
        // read must consume exactly one value, because the next call resumes right after it.
        HOLVEX_TRY_VOID(read(decoder_));
        return true;
    }

    // Collects the remaining elements as Content; each is read through read_content, so nested
    // arrays and objects recurse through read_compound with its depth and bracket checks.
    Decoded<Content> rest() override {
        Content::Seq seq;
        for (;;) {
            Content element;
            HOLVEX_TRY(bool more, next_element([&](Decoder&) -> DecodeStatus {
                           HOLVEX_TRY(element, decoder_.read_content());
                           return {};
                       }));
            if (!more) return Content{std::move(seq)};
            seq.push_back(std::move(element));
        }
    }

private:
    TextDecoder& decoder_;
    bool first_ = true;
};

// Uses the same comma handling as TextSeqAccess, applied to keys. Each key from next_key must be
// followed by exactly one call to next_value, skip_value or value_content, and each of these first
// consumes the colon.
class TextMapAccess final : public MapAccess {
public:
    explicit TextMapAccess(TextDecoder& decoder) : decoder_(decoder) {}

    Decoded<std::optional<std::string>> next_key() override {
        auto& r = decoder_.reader();
        auto c = r.skip_whitespace();
        if (!c) return decode_fail(r.peek_error(syntax::eof_object));
        // An empty optional marks the end of the object; the '}' is left for end_map.
        if (*c == '}') return std::optional<std::string>();
        if (*c == ',' && !first_) {
            r.eat();
            c = r.skip_whitespace();
        } else if (first_) {
            first_ = false;
        } else {
            return decode_fail(r.peek_error(syntax::expected_object_comma_or_end));
        }
        if (!c) return decode_fail(r.peek_error(syntax::eof_value));
        if (*c == '}') return decode_fail(r.peek_error(syntax::trailing_comma));
        // Keys must be strings, so {1:2} fails here at the 1.
        if (*c != '"') return decode_fail(r.peek_error(syntax::key_must_be_string));
        r.eat();
        HOLVEX_TRY(auto key, r.parse_string());
        return std::optional<std::string>(std::move(key));
    }

    DecodeStatus next_value(const ReadFn& read) override {
        HOLVEX_TRY_VOID(decoder_.reader().parse_colon());
        return read(decoder_);
    }

    DecodeStatus skip_value() override {
        HOLVEX_TRY_VOID(decoder_.reader().parse_colon());
        return decoder_.reader().skip_value();
    }

    Decoded<Content> value_content() override {
        HOLVEX_TRY_VOID(decoder_.reader().parse_colon());
        return decoder_.read_content();
    }

private:
    TextDecoder& decoder_;
    bool first_ = true;
};

}  // namespace

// Anything other than an opening quote fails as an invalid type, which peek_invalid_type describes
// by reading the value found there.
DecodeStatus TextDecoder::read_string(std::string& out, std::string_view expected) {
    auto c = reader_.skip_whitespace();
    if (!c) return decode_fail(reader_.peek_error(syntax::eof_value));
    if (*c != '"') return decode_fail(reader_.peek_invalid_type(expected));
    reader_.eat();
    HOLVEX_TRY(out, reader_.parse_string());
    return {};
}

Decoded<std::size_t> TextDecoder::read_variant(std::span<const std::string_view> names) {
    std::string name;
    HOLVEX_TRY_VOID(read_string(name, "variant identifier"));
    // The name is consumed before it is looked up, so fix places any lookup failure after the
    // name.
    return fix(variant_by_name(name, names));
}

DecodeStatus TextDecoder::read_u16(std::uint16_t& out) {
    auto c = reader_.skip_whitespace();
    if (!c) return decode_fail(reader_.peek_error(syntax::eof_value));
    // A leading '-' is eaten and parse_number is told the sign. Negatives therefore come back as
    // signed or as a double and are always rejected: "-1" fails as an invalid value, and "-0"
    // fails as an invalid type because it is read as -0.0. "70000" fails as out of range, and
    // "1.0" fails as a float.
    const bool negative = *c == '-';
    if (!negative && (*c < '0' || *c > '9')) return decode_fail(reader_.peek_invalid_type("u16"));
    if (negative) reader_.eat();
    HOLVEX_TRY(auto number, reader_.parse_number(!negative));
    DecodeStatus result;
    if (auto* u = std::get_if<std::uint64_t>(&number)) {
        if (*u <= UINT16_MAX)
            out = static_cast<std::uint16_t>(*u);
        else
            result = decode_fail(invalid_value(found_unsigned(*u), "u16"));
    } else if (auto* i = std::get_if<std::int64_t>(&number)) {
        result = decode_fail(invalid_value(found_signed(*i), "u16"));
    } else {
        result = decode_fail(invalid_type(found_float(std::get<double>(number)), "u16"));
    }
    return fix(std::move(result));
}

DecodeStatus TextDecoder::read_bool(bool& out) {
    auto c = reader_.skip_whitespace();
    if (!c) return decode_fail(reader_.peek_error(syntax::eof_value));
    // The first letter picks which rest of the literal must follow, so "tru" or "fals" fail inside
    // parse_literal.
    if (*c != 't' && *c != 'f') return decode_fail(reader_.peek_invalid_type("a boolean"));
    reader_.eat();
    HOLVEX_TRY_VOID(reader_.parse_literal(*c == 't' ? "rue" : "alse"));
    out = *c == 't';
    return {};
}

Decoded<bool> TextDecoder::read_null() {
    // Consumes input only when a null starts here; otherwise it returns false and leaves the value
    // for another read.
    if (reader_.skip_whitespace() != 'n') return false;
    reader_.eat();
    HOLVEX_TRY_VOID(reader_.parse_literal("ull"));
    return true;
}

DecodeStatus TextDecoder::read_compound(const CompoundVisitor& visitor) {
    auto c = reader_.skip_whitespace();
    if (!c) return decode_fail(reader_.peek_error(syntax::eof_value));
    // A bracket is accepted only when the visitor supplies the callback for it, so a visitor with
    // only visit_map rejects "[" as an invalid type naming visitor.expected.
    const bool seq = *c == '[' && visitor.visit_seq;
    const bool map = *c == '{' && visitor.visit_map;
    if (!seq && !map) return decode_fail(reader_.peek_invalid_type(visitor.expected));
    // Depth is counted before the bracket is eaten, so a recursion-limit error points at the
    // bracket itself.
    HOLVEX_TRY_VOID(reader_.enter_nested());
    reader_.eat();
    DecodeStatus visited;
    if (seq) {
        TextSeqAccess access(*this);
        visited = visitor.visit_seq(access);
    } else {
        TextMapAccess access(*this);
        visited = visitor.visit_map(access);
    }
    // Runs whether the callback succeeded or failed, so leave_nested balances enter_nested on both
    // paths.
    reader_.leave_nested();
    // The closing bracket is looked for even after a failure: the position
    // of a failure without one of its own is taken after it.
    auto closed = seq ? reader_.end_seq() : reader_.end_map();
    // When both fail, the visitor's error is the one returned; the bracket check's error surfaces
    // only when the visitor succeeded.
    return fix(!visited ? visited : closed);
}

// Builds a Content tree for any value, recursing through read_compound for arrays and objects.
Decoded<Content> TextDecoder::read_content() {
    auto c = reader_.skip_whitespace();
    if (!c) return decode_fail(reader_.peek_error(syntax::eof_value));
    switch (*c) {
        case 'n':
            reader_.eat();
            HOLVEX_TRY_VOID(reader_.parse_literal("ull"));
            return Content{};
        case 't':
            reader_.eat();
            HOLVEX_TRY_VOID(reader_.parse_literal("rue"));
            return Content{true};
        case 'f':
            reader_.eat();
            HOLVEX_TRY_VOID(reader_.parse_literal("alse"));
            return Content{false};
        case '"': {
            reader_.eat();
            HOLVEX_TRY(auto s, reader_.parse_string());
            return Content{std::move(s)};
        }
        case '[':
        case '{': {
            Content content;
            CompoundVisitor visitor{"any valid JSON value", nullptr, nullptr};
            if (*c == '[') {
                visitor.visit_seq = [&](SeqAccess& seq) -> DecodeStatus {
                    HOLVEX_TRY(content, seq.rest());
                    return {};
                };
            } else {
                visitor.visit_map = [&](MapAccess& map) -> DecodeStatus {
                    // Entries are kept in order as a sequence, so repeated keys survive as
                    // separate entries.
                    Content::Map entries;
                    for (;;) {
                        HOLVEX_TRY(auto key, map.next_key());
                        if (!key) break;
                        HOLVEX_TRY(auto value, map.value_content());
                        entries.push_back({std::move(*key), std::move(value)});
                    }
                    content.data = std::move(entries);
                    return {};
                };
            }
            HOLVEX_TRY_VOID(read_compound(visitor));
            return content;
        }
        default: break;
    }
    // Any remaining value must be a number; parse_number returns an unsigned, signed or double
    // alternative, and std::visit wraps whichever came back.
    if (*c != '-' && (*c < '0' || *c > '9')) return decode_fail(reader_.peek_error(syntax::expected_value));
    if (*c == '-') reader_.eat();
    HOLVEX_TRY(auto number, reader_.parse_number(*c != '-'));
    return std::visit([](auto v) { return Content{v}; }, number);
}

}  // namespace holvex::core::json
