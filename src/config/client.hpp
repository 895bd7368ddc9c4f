#pragma once

// The front end's project form and the known-projects check.

#include "config/app.hpp"
#include "config/project.hpp"

namespace holvex_desktop::config::client {

// The open project as the front end reads and writes it: the file's
// contents beside the project's name and path, passwords in clear.
struct ClientProject {
    std::string name;
    std::filesystem::path path;
    project::ProjectConfigInner project;

    bool operator==(const ClientProject&) const = default;
};

// Reading from a command argument: an object only ("struct ClientProject").
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, ClientProject& out);
// Fails with "path contains invalid UTF-8 characters" (see try_encode_value).
boost::json::value json_encode(const ClientProject& v, holvex::core::json::WriteContext& ctx);

// Removes the entries whose files cannot be found, one after the other.
holvex::core::awaitable<void> check_known_projects(app::KnownProjects& known);

}  // namespace holvex_desktop::config::client

namespace holvex_desktop::config::project {

// A snapshot of the project for the front end.
holvex::core::awaitable<client::ClientProject> to_client_project(std::shared_ptr<ActiveProject> project);
// The form as a command reply.
holvex::core::Result<boost::json::value> project_to_json_value(const client::ClientProject& form);

}  // namespace holvex_desktop::config::project
