#include "main/main.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <variant>

#include "cli/ssh.hpp"
#include "instance.hpp"
#include "main/arguments.hpp"
#include "main/gui.hpp"
#include "main/logging.hpp"
#include "platform/broken_pipe.hpp"
#include "shell/main_thread.hpp"
#include "shell/web_settings.hpp"

namespace holvex_desktop::main {

using holvex::core::awaitable;
using holvex::core::Error;
using holvex::core::Status;
using instance::InstanceMessage;
using instance::InstanceRole;

namespace {

void write_text(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int report_error(const Error& error) {
    write_text(stderr, "Error: " + error.debug() + "\n");
    return error_status;
}

int report_fatal(const std::string& what) {
    write_text(stderr, what + "\n");
    return fatal_status;
}

int report_cli_exit(const cli::CliExit& exit) {
    write_text(exit.to_stderr() ? stderr : stdout, exit.text);
    return exit.status;
}

instance::ClientStream* client_stream(InstanceRole& role) {
    auto* client = std::get_if<InstanceRole::Client>(&role.value);
    return client ? client->stream.get() : nullptr;
}

// Takes part in the single-instance protocol: a later process tells the
// running one that it started.
awaitable<Status> ping_running_instance() {
    auto decided = instance::get_or_init();
    InstanceRole& role = co_await std::move(decided);
    auto* stream = client_stream(role);
    if (!stream) co_return Status{};
    auto sent = instance::send_message(*stream, InstanceMessage::ping());
    co_return co_await std::move(sent);
}

// True when the running instance took the link.
awaitable<bool> hand_link_over(std::string link) {
    auto decided = instance::get_or_init();
    InstanceRole& role = co_await std::move(decided);
    auto* stream = client_stream(role);
    if (!stream) co_return false;
    auto sent = instance::send_message(*stream, InstanceMessage::link(std::move(link)));
    co_return static_cast<bool>(co_await std::move(sent));
}

}  // namespace

awaitable<Status> run_cli(cli::Cli cli) {
    if (!cli.command) {
        auto gui = run_gui(std::move(cli.project), std::nullopt);
        co_return co_await std::move(gui);
    }
    if (auto* ssh = std::get_if<cli::SshCommand>(&*cli.command)) {
        // The span "run" of this session is at INFO, above the logging
        // ceiling, so it is never recorded and not opened.
        auto session = cli::ssh::run(std::move(cli.project), ssh->connection);
        co_return co_await std::move(session);
    }
    const auto& link = std::get<cli::LinkCommand>(*cli.command);
    auto handed = hand_link_over(link.link);
    if (co_await std::move(handed)) co_return Status{};
    // No running instance took it (or the write failed, which is not
    // reported): this process opens the GUI and handles the link itself.
    auto gui = run_gui(std::move(cli.project), std::move(*cli.command));
    co_return co_await std::move(gui);
}

awaitable<int> async_main(std::vector<std::string> args) {
    auto setup = init_logging();
    auto logging = co_await std::move(setup);
    if (!logging) co_return report_error(logging.error());

    auto ping = ping_running_instance();
    if (auto pinged = co_await std::move(ping); !pinged)
        co_return report_fatal("could not tell the running instance about this start: " + pinged.error().debug());

    auto parsed = cli::parse(args);
    if (auto* exit = std::get_if<cli::CliExit>(&parsed)) co_return report_cli_exit(*exit);
    auto run = run_cli(std::move(std::get<cli::Cli>(parsed)));
    auto result = co_await std::move(run);
    if (!result) co_return report_error(result.error());
    co_return 0;
}

int runtime_main(std::vector<std::string> args) {
    remember_arguments(args);
    // Before the runtime's threads: a closed standard output or a peer gone
    // away fails a write instead of killing the process.
    holvex::platform::ignore_broken_pipe();
    holvex::shell::skip_gpu_buffer_setup();
    std::unique_ptr<holvex::core::Runtime> runtime;
    try {
        runtime = std::make_unique<holvex::core::Runtime>();
    } catch (const std::exception& e) {
        return report_fatal(std::string("Failed building the Runtime: ") + e.what());
    }
    try {
        // The main thread serves the window framework while the main routine runs.
        return holvex::shell::serve_main_thread(*runtime, async_main(std::move(args)));
    } catch (const std::exception& e) {
        return report_fatal(std::string("the main routine failed: ") + e.what());
    }
}

}  // namespace holvex_desktop::main
