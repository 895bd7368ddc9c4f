/*
 * Encodes a byte string by escaping every byte outside the unreserved set through the header's
 * percent_encode_into, and decodes "%XX" triples back into bytes. Malformed or cut-off escapes
 * pass through as plain text.
 */
#include "core/percent_encoding.hpp"

namespace holvex::core {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_encode_component(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    percent_encode_into(out, in, [](unsigned char c) { return !is_unreserved(c); });
    return out;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A "%" needs two more bytes after it. In "ab%4" the size check fails and "%" is copied as
        // is. In "%4g" high is 4 but low is -1, so "%" is copied and "4g" follows as plain bytes.
        const int high = in[i] == '%' && i + 2 < in.size() ? hex_value(in[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(in[i + 2]) : -1;
        if (low >= 0) {
            // Either case of hex digit is accepted: "%4a" gives 4*16+10 = 74.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace holvex::core
