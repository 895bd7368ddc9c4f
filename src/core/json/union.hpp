#pragma once

// Tagged unions whose variants are each read and written by their own
// record functions: one object that carries the tag beside the variant's
// fields.

#include <variant>

#include "core/json/binding.hpp"

namespace holvex::core::json {

template <class T, class V>
void read_alternative(Decoder& fields, V& out, bool chosen, DecodeStatus& result) {
    if (!chosen) return;
    T value{};
    result = json_decode(fields, value);
    if (result) out = std::move(value);
}

template <class... Ts>
DecodeStatus read_union(Decoder& d, std::variant<Ts...>& out, std::string_view tag, std::string_view expected,
                        std::span<const std::string_view> names) {
    HOLVEX_TRY(auto tagged, read_tagged(d, tag, expected, names));
    ContentDecoder fields(std::move(tagged.fields), d.secrets());
    DecodeStatus result;
    std::size_t index = 0;
    (read_alternative<Ts>(fields, out, index++ == tagged.variant, result), ...);
    return result;
}

// The tag first, then the variant's own entries in their order.
template <class... Ts>
boost::json::value write_union(const std::variant<Ts...>& v, std::string_view tag,
                               std::span<const std::string_view> names, WriteContext& ctx) {
    boost::json::object out;
    out.emplace(tag, names[v.index()]);
    auto inner = std::visit([&](const auto& alternative) { return json_encode(alternative, ctx); }, v);
    for (auto& entry : inner.as_object()) out.emplace(entry.key(), std::move(entry.value()));
    return out;
}

}  // namespace holvex::core::json
