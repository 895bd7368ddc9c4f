#include "core/json/parse.hpp"

#include "core/json/text_decoder.hpp"

namespace holvex::core::json {

namespace {

boost::json::value to_value(Content&& content) {
    struct Visitor {
        boost::json::value operator()(std::monostate) const { return nullptr; }
        boost::json::value operator()(bool v) const { return v; }
        boost::json::value operator()(std::uint64_t v) const {
            if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
            return v;
        }
        boost::json::value operator()(std::int64_t v) const { return v; }
        boost::json::value operator()(double v) const { return v; }
        boost::json::value operator()(std::string& v) const { return boost::json::string(v); }
        boost::json::value operator()(Content::Seq& seq) const {
            boost::json::array out;
            out.reserve(seq.size());
            for (auto& element : seq) out.push_back(to_value(std::move(element)));
            return out;
        }
        boost::json::value operator()(Content::Map& map) const {
            boost::json::object out;
            for (auto& [key, value] : map) out.insert_or_assign(key, to_value(std::move(value)));
            return out;
        }
    };
    return std::visit(Visitor{}, content.data);
}

}  // namespace

Result<boost::json::value> parse_value(std::string_view text) {
    TextReader reader(text);
    TextDecoder decoder(reader, nullptr);
    auto content = decoder.read_content();
    if (!content) return fail(content.error().to_error());
    if (auto end = reader.end(); !end) return fail(end.error().to_error());
    return to_value(std::move(*content));
}

}  // namespace holvex::core::json
