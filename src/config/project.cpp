#include "config/project.hpp"

namespace holvex_desktop::config::project {

json::DecodeStatus json_decode(json::Decoder& d, ProjectConfigInner& out) {
    static const json::Field<ProjectConfigInner> fields[] = {
        json::defaulted("treeNodes", &ProjectConfigInner::tree_nodes),
        json::defaulted("expandedTreeNodes", &ProjectConfigInner::expanded_tree_nodes),
        json::defaulted("connections", &ProjectConfigInner::connections),
    };
    return json::read_record<ProjectConfigInner>(d, out, "struct ProjectConfigInner", fields);
}

boost::json::value json_encode(const ProjectConfigInner& v, json::WriteContext& ctx) {
    boost::json::object out;
    out.emplace("treeNodes", json_encode(v.tree_nodes, ctx));
    out.emplace("expandedTreeNodes", json_encode(v.expanded_tree_nodes, ctx));
    out.emplace("connections", json_encode(v.connections, ctx));
    return out;
}

}  // namespace holvex_desktop::config::project
