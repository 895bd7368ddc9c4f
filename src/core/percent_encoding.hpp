#pragma once

// Percent-encoding: a byte written as "%XX" (upper-case hex digits), and back.

#include <string>
#include <string_view>

namespace holvex::core {

// Appends `in` to `out`, every byte for which `escape(byte)` holds encoded.
template <class Escape>
void percent_encode_into(std::string& out, std::string_view in, Escape escape) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (!escape(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
}

// Keeps the unreserved characters (letters, digits, "-", ".", "_", "~") and
// encodes every other byte: a query's names and values, a path segment.
std::string percent_encode_component(std::string_view in);

// Decodes every "%XX" with two hex digits; anything else stays as it is.
std::string percent_decode(std::string_view in);

}  // namespace holvex::core
