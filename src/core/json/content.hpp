#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace holvex::core::json {

// A JSON value held as read, for the fields of a tagged union that are kept
// until the variant is known. Unlike a parsed value it keeps every entry of
// an object in order, repeated keys included.
struct Content {
    struct Entry;
    using Seq = std::vector<Content>;
    using Map = std::vector<Entry>;
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Seq, Map> data;
};

// A plain struct rather than std::pair: the pair's constructibility traits
// would need Content complete while Content is being defined.
struct Content::Entry {
    std::string key;
    Content value;
};

// What the value is, as error texts quote it.
std::string describe(const Content& content);
std::string describe(const boost::json::value& value);

Content to_content(const boost::json::value& value);

}  // namespace holvex::core::json
