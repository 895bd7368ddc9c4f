#pragma once

// Project files: their contents and how they are read and written.

#include "client.hpp"

#include <string>
#include <vector>

namespace holvex_desktop::config::project {

namespace json = holvex::core::json;

// The contents of a project file. Every key may be absent (an empty list).
struct ProjectConfigInner {
    std::vector<client::TreeNode> tree_nodes;
    std::vector<std::string> expanded_tree_nodes;  // ids of the categories shown expanded
    std::vector<client::Connection> connections;

    bool operator==(const ProjectConfigInner&) const = default;
};

json::DecodeStatus json_decode(json::Decoder& d, ProjectConfigInner& out);
boost::json::value json_encode(const ProjectConfigInner& v, json::WriteContext& ctx);

}  // namespace holvex_desktop::config::project
