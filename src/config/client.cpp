/*
 * Converts the front end's project form to and from JSON and removes known projects whose files
 * are gone. The form is flat: name and path sit beside the project file's own keys. Decoding
 * therefore pulls those two out and hands every other key to the project decoder, and encoding
 * merges them back into one object. to_client_project takes a snapshot of the active project under
 * its read lock.
 */
#include "config/client.hpp"

#include "util.hpp"

namespace holvex_desktop::config::client {

namespace fs = std::filesystem;
namespace json = holvex::core::json;
using holvex::core::awaitable;

json::DecodeStatus json_decode(json::Decoder& d, ClientProject& out) {
    json::CompoundVisitor visitor{"struct ClientProject",
                                  [&](json::MapAccess& map) -> json::DecodeStatus {
                                      // Keys other than name and path are buffered in order as raw
                                      // content, so the project decoder can read them afterwards
                                      // as one separate object.
                                      bool have_name = false;
                                      bool have_path = false;
                                      json::Content::Map rest;
                                      for (;;) {
                                          HOLVEX_TRY(auto next, map.next_key());
                                          if (!next) break;
                                          std::string key = std::move(*next);
                                          const std::string_view k(key);
                                          if (k != "name" && k != "path") {
                                              HOLVEX_TRY(auto value, map.value_content());
                                              rest.push_back({std::move(key), std::move(value)});
                                              continue;
                                          }
                                          const bool is_name = k == "name";
                                          bool& seen = is_name ? have_name : have_path;
                                          // A repeated name or path fails; repeats of other keys
                                          // are passed through for the project decoder to judge.
                                          if (seen) return json::decode_fail(json::duplicate_field(key));
                                          seen = true;
                                          HOLVEX_TRY_VOID(map.next_value([&](json::Decoder& v) {
                                              return is_name ? json::json_decode(v, out.name)
                                                             : json::json_decode(v, out.path);
                                          }));
                                      }
                                      if (!have_name) return json::decode_fail(json::missing_field("name"));
                                      if (!have_path) return json::decode_fail(json::missing_field("path"));
                                      // The buffered keys are decoded with the outer decoder's
                                      // secrets(), so they are read in the same context as a
                                      // direct read.
                                      json::ContentDecoder inner(json::Content{std::move(rest)}, d.secrets());
                                      return json_decode(inner, out.project);
                                  },
                                  nullptr};
    return d.read_compound(visitor);
}

boost::json::value json_encode(const ClientProject& v, json::WriteContext& ctx) {
    boost::json::object out;
    out.emplace("name", json_encode(v.name, ctx));
    out.emplace("path", json_encode(v.path, ctx));
    auto contents = json_encode(v.project, ctx);
    // The project must encode to an object. emplace does not overwrite, so a project key called
    // "name" or "path" loses to the form's own values.
    for (auto& entry : contents.as_object()) out.emplace(entry.key(), std::move(entry.value()));
    return out;
}

awaitable<void> check_known_projects(app::KnownProjects& known) {
    // Missing paths are gathered first and removed after the loop, because removing during the
    // range-for would invalidate its iterators.
    std::vector<fs::path> gone;
    for (const auto& entry : known) {
        auto check = util::file_exists(entry.path);
        if (!co_await std::move(check)) gone.push_back(entry.path);
    }
    for (const auto& path : gone) known.remove(path);
}

}  // namespace holvex_desktop::config::client

namespace holvex_desktop::config::project {

holvex::core::awaitable<client::ClientProject> to_client_project(std::shared_ptr<ActiveProject> project) {
    auto contents = co_await project->inner.read();
    // A name that cannot be derived from the path becomes an empty string instead of an error, and
    // the contents are copied while the read lock is held.
    co_return client::ClientProject{project_name(project->path).value_or(""), project->path, *contents};
}

holvex::core::Result<boost::json::value> project_to_json_value(const client::ClientProject& form) {
    return holvex::core::json::try_encode_value(form);
}

}  // namespace holvex_desktop::config::project
