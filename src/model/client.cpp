/*
 * Maps the front end's settings, forward tree and connection records to JSON and back. Each plain
 * record has one field form, built on first use, that its decoder and encoder both use. The
 * variant types are written with a tag key whose value comes from a name list, and they are read
 * back by that tag. The tree recurses, since a category's children are tree nodes again.
 */
#include "model/client.hpp"

#include "core/json/union.hpp"

namespace holvex_desktop::client {

namespace json = holvex::core::json;

namespace {

// Names are matched by position to the alternatives of ForwardNode, SSH item first. The decoder
// and encoder of that type both use this list, so its order must follow the variant's.
constexpr std::string_view forward_variants[] = {"ssh", "kubernetes"};
// The category comes first because ForwardTreeCategory is the first alternative of TreeNode.
constexpr std::string_view tree_variants[] = {"category", "forward"};
constexpr std::string_view connection_variants[] = {"ssh", "kubernetes"};

// The form is built on the first call only, through thread-safe initialization of the
// function-local static. It is then returned by reference to both the decoder and the encoder.
const json::RecordForm<AppSettings>& settings_form() {
    static const json::RecordForm<AppSettings> form{
        "struct AppSettings",
        {
            json::defaulted("startupUpdateCheck", &AppSettings::startup_update_check),
            json::defaulted("startupUpdateInstall", &AppSettings::startup_update_install),
            json::defaulted("enableUnsafeSsh", &AppSettings::enable_unsafe_ssh),
        }};
    return form;
}

const json::RecordForm<ForwardTreeCategory>& category_form() {
    static const json::RecordForm<ForwardTreeCategory> form{"struct ForwardTreeCategory",
                                                            {
                                                                json::field("id", &ForwardTreeCategory::id),
                                                                json::field("name", &ForwardTreeCategory::name),
                                                                json::field("children", &ForwardTreeCategory::children),
                                                            }};
    return form;
}

}  // namespace

// Written out rather than defaulted: the two types refer to each other.
bool ForwardTreeCategory::operator==(const ForwardTreeCategory& other) const {
    return id == other.id && name == other.name && children == other.children;
}

// Alternatives of different kinds never compare equal, and once the indexes agree, std::get on
// `other` cannot throw; a category against a forward node (index 0 against 1) returns false at
// once.
bool TreeNode::operator==(const TreeNode& other) const {
    if (index() != other.index()) return false;
    if (const auto* category = std::get_if<ForwardTreeCategory>(this))
        return *category == std::get<ForwardTreeCategory>(other);
    return std::get<ForwardNode>(*this) == std::get<ForwardNode>(other);
}

const std::string& ForwardNode::id() const {
    // Both alternatives have an `id` member, so the visit returns a reference into whichever one
    // is held; it stays valid only while this node keeps that alternative.
    return std::visit([](const auto& item) -> const std::string& { return item.id; }, *this);
}

const std::string& Connection::id() const {
    return std::visit([](const auto& connection) -> const std::string& { return connection.id; }, *this);
}

json::DecodeStatus json_decode(json::Decoder& d, AppSettings& out) {
    return json::read_record(d, out, settings_form());
}

boost::json::value json_encode(const AppSettings& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, settings_form());
}

json::DecodeStatus json_decode(json::Decoder& d, ForwardNode& out) {
    return json::read_union(d, out, "forwardType", "internally tagged enum ForwardNode", forward_variants);
}

json::DecodeStatus json_decode(json::Decoder& d, ForwardTreeCategory& out) {
    return json::read_record(d, out, category_form());
}

// A category's `children` are decoded through this same overload, so a tree is read depth first,
// as deeply as it is nested.
json::DecodeStatus json_decode(json::Decoder& d, TreeNode& out) {
    return json::read_union(d, out, "type", "internally tagged enum TreeNode", tree_variants);
}

json::DecodeStatus json_decode(json::Decoder& d, Connection& out) {
    return json::read_union(d, out, "type", "internally tagged enum Connection", connection_variants);
}

boost::json::value json_encode(const ForwardNode& v, json::WriteContext& ctx) {
    return json::write_union(v, "forwardType", forward_variants, ctx);
}

boost::json::value json_encode(const ForwardTreeCategory& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, category_form());
}

boost::json::value json_encode(const TreeNode& v, json::WriteContext& ctx) {
    return json::write_union(v, "type", tree_variants, ctx);
}

boost::json::value json_encode(const Connection& v, json::WriteContext& ctx) {
    return json::write_union(v, "type", connection_variants, ctx);
}

}  // namespace holvex_desktop::client
