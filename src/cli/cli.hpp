#pragma once

// The command line: the GUI (no subcommand), an SSH session in this console
// (`ssh --connection ID`) or a link for the running instance (`link LINK`).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace holvex_desktop::cli {

struct SshCommand {
    std::string connection;  // id of an SSH connection of the project
    friend bool operator==(const SshCommand&, const SshCommand&) = default;
};

struct LinkCommand {
    std::string link;  // normally a holvex URL
    friend bool operator==(const LinkCommand&, const LinkCommand&) = default;
};

using CliSubcommand = std::variant<SshCommand, LinkCommand>;

struct Cli {
    std::optional<std::filesystem::path> project;
    std::optional<CliSubcommand> command;
    friend bool operator==(const Cli&, const Cli&) = default;
};

// How the process ends when the parser answers itself: help or version text on
// standard output with status 0, or a usage error on standard error with status 2.
struct CliExit {
    int status;
    std::string text;
    bool to_stderr() const { return status != 0; }
};

using CliParse = std::variant<Cli, CliExit>;

// The definition. Usage texts name the program `program_name`.
std::unique_ptr<CLI::App> command(const std::string& program_name);

// Parses the process's arguments (args[0] is the executable's path).
CliParse parse(const std::vector<std::string>& args);

// Debug forms, for log fields.
std::string debug_form(const SshCommand& command);
std::string debug_form(const Cli& cli);

}  // namespace holvex_desktop::cli
