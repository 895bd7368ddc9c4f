/*
 * Defines the program's command line with CLI11 and turns the process arguments into a Cli value
 * or a CliExit that ends the process. parse builds a fresh definition through command on each call
 * and answers help, version and usage errors itself. The help subcommand is answered by help_of
 * from the same definition. The debug_form functions write Some/None style text for log fields.
 */
#include "cli/cli.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <sstream>

#include "core/debug_format.hpp"

namespace holvex_desktop::cli {

namespace {

constexpr const char* program = "holvex-desktop";
constexpr const char* about = "holvex - ssh & k8s tunnels made easy";
constexpr const char* help_name = "help";
// Status for every usage error, both from CLI11 parse errors and from an unknown help topic.
constexpr int usage_error_status = 2;

std::string value_of(CLI::App& app, const std::string& name) {
    return app.get_option(name)->as<std::string>();
}

// The program's help, or a subcommand's; asked of the formatter directly,
// since App::help shows the help of the subcommand that was parsed (`help`).
CliExit help_of(CLI::App& app, const std::string& topic) {
    // An empty topic means the whole program's help, as `help` alone or `--help` would show.
    if (topic.empty()) return {0, app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal)};
    for (auto* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        // Only an exact subcommand name matches; "SSH" falls through to the error below.
        if (sub->get_name() == topic) return {0, sub->help(app.get_name())};
    }
    return {usage_error_status,
            fmt::format("unrecognized subcommand '{}'\nRun with --help for more information.\n", topic)};
}

}  // namespace

std::unique_ptr<CLI::App> command(const std::string& program_name) {
    auto app = std::make_unique<CLI::App>(about, program_name);
    app->set_help_flag("-h,--help", "Print help");
    app->set_version_flag("-V,--version", fmt::format("{} {}", program, HOLVEX_VERSION), "Print version");
    app->add_option("-p,--project", "Sets a custom config file")->type_name("FILE");
    // At most one subcommand; none means the GUI.
    app->require_subcommand(0, 1);

    auto* ssh = app->add_subcommand("ssh", "starts a new SSH session");
    ssh->set_help_flag("-h,--help", "Print help");
    ssh->add_option("-c,--connection", "the SSH session ID")->type_name("CONNECTION")->required();

    auto* link = app->add_subcommand("link", "");
    link->set_help_flag("-h,--help", "Print help");
    link->add_option("LINK")->type_name("")->required();

    auto* help = app->add_subcommand(help_name, "Print this message or the help of the given subcommand");
    // Called with no arguments, this removes the help subcommand's own -h flag.
    help->set_help_flag();
    help->add_option("SUBCOMMAND", "The subcommand whose help to print")->type_name("");
    return app;
}

CliParse parse(const std::vector<std::string>& args) {
    // For args {"/usr/bin/holvex-desktop", "ssh"} usage texts say "holvex-desktop".
    const std::string program_name =
        args.empty() ? std::string(program) : std::filesystem::path(args.front()).filename().string();
    auto app = command(program_name);

    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // CLI11 treats argv[0] as the program name, so an empty list still needs one entry.
    if (argv.empty()) argv.push_back(program);
    try {
        app->parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // CLI11 sends help and version output to out with code 0; any other code becomes status 2
        // with the text on standard error.
        const int code = app->exit(e, out, err);
        if (code == 0) return CliExit{0, out.str()};
        return CliExit{usage_error_status, err.str()};
    }

    // Checked before building a Cli, so `help ssh` prints ssh's help and never starts a session.
    if (app->got_subcommand(help_name)) {
        auto& help = *app->get_subcommand(help_name);
        return help_of(*app, help.count("SUBCOMMAND") ? value_of(help, "SUBCOMMAND") : std::string());
    }
    Cli cli;
    if (app->count("--project")) cli.project = value_of(*app, "--project");
    // require_subcommand(0, 1) guarantees that at most one of these two assignments runs.
    if (app->got_subcommand("ssh")) cli.command = SshCommand{value_of(*app->get_subcommand("ssh"), "--connection")};
    if (app->got_subcommand("link")) cli.command = LinkCommand{value_of(*app->get_subcommand("link"), "LINK")};
    return cli;
}

std::string debug_form(const SshCommand& command) {
    return fmt::format("SshCommand {{ connection: {} }}", holvex::core::debug_quote(command.connection));
}

std::string debug_form(const Cli& cli) {
    const std::string project =
        cli.project ? fmt::format("Some({})", holvex::core::debug_quote(cli.project->string())) : "None";
    std::string command = "None";
    if (cli.command) {
        if (const auto* ssh = std::get_if<SshCommand>(&*cli.command)) {
            command = fmt::format("Some(Ssh({}))", debug_form(*ssh));
        } else {
            command = fmt::format("Some(Link(LinkCommand {{ link: {} }}))",
                                  holvex::core::debug_quote(std::get<LinkCommand>(*cli.command).link));
        }
    }
    return fmt::format("Cli {{ project: {}, command: {} }}", project, command);
}

}  // namespace holvex_desktop::cli
