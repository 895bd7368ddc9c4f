/*
 * Writes a boost::json value as indented JSON text, two spaces per level, with commas at line ends
 * and ": " after keys. write recurses through arrays and objects, passing the nesting level that
 * indent turns into a newline plus spaces. append_quoted escapes strings and keys the JSON way.
 * Empty arrays and objects stay on one line as [] and {}.
 */
#include "core/json/pretty.hpp"

#include <cmath>

#include "core/json/decode_error.hpp"

namespace holvex::core::json {

namespace {

void indent(std::string& out, std::size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
}

void write(std::string& out, const boost::json::value& value, std::size_t level) {
    switch (value.kind()) {
        case boost::json::kind::null: out += "null"; return;
        case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; return;
        case boost::json::kind::int64: out += std::to_string(value.get_int64()); return;
        case boost::json::kind::uint64: out += std::to_string(value.get_uint64()); return;
        case boost::json::kind::double_: {
            const double v = value.get_double();
            // Infinities and NaN have no JSON form, so they are written as null. Finite doubles
            // use format_double, so 100.0 keeps its ".0".
            out += std::isfinite(v) ? format_double(v) : "null";
            return;
        }
        case boost::json::kind::string: append_quoted(out, value.get_string()); return;
        case boost::json::kind::array: {
            const auto& array = value.get_array();
            out += '[';
            for (std::size_t i = 0; i < array.size(); ++i) {
                if (i > 0) out += ',';
                // Each element starts on its own line one level deeper; the closing bracket
                // returns to the parent's level.
                indent(out, level + 1);
                write(out, array[i], level + 1);
            }
            // Skipped for empty arrays, which gives "[]" on one line.
            if (!array.empty()) indent(out, level);
            out += ']';
            return;
        }
        case boost::json::kind::object: {
            const auto& object = value.get_object();
            out += '{';
            bool first = true;
            for (const auto& entry : object) {
                if (!first) out += ',';
                first = false;
                indent(out, level + 1);
                append_quoted(out, entry.key());
                out += ": ";
                write(out, entry.value(), level + 1);
            }
            // Skipped for empty objects, which gives "{}" on one line.
            if (!object.empty()) indent(out, level);
            out += '}';
            return;
        }
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Works byte by byte, so bytes at or above 0x80 pass through and UTF-8 text is kept unchanged.
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string pretty(const boost::json::value& value) {
    std::string out;
    write(out, value, 0);
    return out;
}

}  // namespace holvex::core::json
