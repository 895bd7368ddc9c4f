/*
 * Parses text through the strict TextDecoder into Content, checks that nothing follows the value,
 * then converts the Content into a boost::json::value. No SecretCodec is passed, so the reader has
 * none for sealed secrets.
 */
#include "core/json/parse.hpp"

#include "core/json/text_decoder.hpp"

namespace holvex::core::json {

namespace {

boost::json::value to_value(const Content& content) {
    if (auto* b = std::get_if<bool>(&content.data)) return *b;
    if (auto* u = std::get_if<std::uint64_t>(&content.data)) {
        // Unsigned values that fit in int64 are stored as int64; only values above INT64_MAX
        // remain uint64.
        if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
        return *u;
    }
    if (auto* i = std::get_if<std::int64_t>(&content.data)) return *i;
    if (auto* d = std::get_if<double>(&content.data)) return *d;
    if (auto* s = std::get_if<std::string>(&content.data)) return boost::json::string(*s);
    if (auto* seq = std::get_if<Content::Seq>(&content.data)) {
        boost::json::array out;
        out.reserve(seq->size());
        for (const auto& element : *seq) out.push_back(to_value(element));
        return out;
    }
    if (auto* map = std::get_if<Content::Map>(&content.data)) {
        boost::json::object out;
        // insert_or_assign keeps a repeated key at its first place and gives it the later value:
        // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
        for (const auto& [key, value] : *map) out.insert_or_assign(key, to_value(value));
        return out;
    }
    return nullptr;
}

}  // namespace

Result<boost::json::value> parse_value(std::string_view text) {
    TextReader reader(text);
    TextDecoder decoder(reader, nullptr);
    auto content = decoder.read_content();
    if (!content) return fail(content.error().to_error());
    // Any content after the first value, other than what the reader's end check accepts, fails
    // here with its position.
    if (auto end = reader.end(); !end) return fail(end.error().to_error());
    return to_value(*content);
}

}  // namespace holvex::core::json
