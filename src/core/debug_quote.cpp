#include "core/debug_quote.hpp"

#include <fmt/format.h>

namespace holvex::core {

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else out += c;
        }
    }
    return out + "\"";
}

}  // namespace holvex::core
