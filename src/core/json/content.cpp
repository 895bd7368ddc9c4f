/*
 * Converts parsed boost::json values into Content, which keeps object entries as an ordered list
 * with repeated keys. It also produces the short descriptions of a value that error texts quote.
 * describe has one overload per source form. The boost overload names arrays and objects itself,
 * so describing them never copies the whole tree into Content.
 */
#include "core/json/content.hpp"

#include "core/json/decode_error.hpp"

namespace holvex::core::json {

std::string describe(const Content& content) {
    struct Visitor {
        // monostate is the null alternative, the same form that to_content returns for a JSON null
        // by building a default Content.
        std::string operator()(std::monostate) const { return std::string(found_null); }
        std::string operator()(bool v) const { return found_bool(v); }
        std::string operator()(std::uint64_t v) const { return found_unsigned(v); }
        std::string operator()(std::int64_t v) const { return found_signed(v); }
        std::string operator()(double v) const { return found_float(v); }
        std::string operator()(const std::string& v) const { return found_string(v); }
        std::string operator()(const Content::Seq&) const { return std::string(found_sequence); }
        std::string operator()(const Content::Map&) const { return std::string(found_map); }
    };
    return std::visit(Visitor{}, content.data);
}

std::string describe(const boost::json::value& value) {
    // Arrays and objects are named here without converting them, so describing a large container
    // costs nothing beyond the name.
    if (value.is_array()) return std::string(found_sequence);
    if (value.is_object()) return std::string(found_map);
    return describe(to_content(value));
}

Content to_content(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return {};
        case boost::json::kind::bool_: return {value.get_bool()};
        case boost::json::kind::int64: {
            const auto v = value.get_int64();
            // Non-negative int64 values are stored as uint64, so 5 read as int64 and 5 read as
            // uint64 end up in the same alternative. Readers such as ContentDecoder::read_u16
            // check only uint64 for non-negative numbers. Only negatives such as -3 stay int64.
            if (v >= 0) return {static_cast<std::uint64_t>(v)};
            return {v};
        }
        case boost::json::kind::uint64: return {value.get_uint64()};
        case boost::json::kind::double_: return {value.get_double()};
        case boost::json::kind::string: return {std::string(value.get_string())};
        case boost::json::kind::array: {
            Content::Seq seq;
            seq.reserve(value.get_array().size());
            for (const auto& element : value.get_array()) seq.push_back(to_content(element));
            return {std::move(seq)};
        }
        case boost::json::kind::object: {
            Content::Map map;
            map.reserve(value.get_object().size());
            // Entries are copied in the object's own iteration order.
            for (const auto& entry : value.get_object())
                map.push_back({std::string(entry.key()), to_content(entry.value())});
            return {std::move(map)};
        }
    }
    // Falls back to null when kind() matches none of the cases above.
    return {};
}

}  // namespace holvex::core::json
