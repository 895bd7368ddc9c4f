#include "main/dispatch.hpp"

#include "config/commands.hpp"
#include "core/json/binding.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "forward/commands.hpp"
#include "forward/kubernetes/commands.hpp"
#include "forward/ssh/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace holvex_desktop::main {

namespace core = holvex::core;
namespace json = holvex::core::json;
using core::awaitable;
using core::Result;
using holvex::platform::App;

namespace {

// What a command's body sees of its call.
struct Invocation {
    std::shared_ptr<App> app;
    std::string_view command;
    const boost::json::value& args;
};

// The value of `key` decoded as T, or the argument error.
template <class T>
Result<T> argument(const Invocation& call, std::string_view key) {
    const auto* object = call.args.if_object();
    const auto* value = object ? object->if_contains(key) : nullptr;
    if (!value) {
        return core::fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                      call.command, call.command, key));
    }
    auto decoded = json::decode_value<T>(*value);
    if (!decoded)
        return core::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command,
                                      decoded.error().message()));
    return std::move(*decoded);
}

// The names of the shared objects, for the error when one is not registered.
template <class T>
constexpr std::string_view shared_name = "";
template <>
constexpr std::string_view shared_name<config::app::AppConfig> = "AppConfig";
template <>
constexpr std::string_view shared_name<config::project::ActiveProjectRef> = "ActiveProjectRef";
template <>
constexpr std::string_view shared_name<forward::State> = "State";
template <>
constexpr std::string_view shared_name<forward::ForwardStatusSender> = "forwardStatusTx";

// The shared object of type T.
template <class T>
Result<std::shared_ptr<T>> shared(const Invocation& call) {
    auto object = call.app->state<T>();
    if (!object) return core::fail(fmt::format("shared object {} is not registered", shared_name<T>));
    return object;
}

CommandReply error_reply(const core::Error& error) { return std::unexpected(boost::json::value(error.message())); }

CommandReply to_reply(Result<boost::json::value> result) {
    if (!result) return error_reply(result.error());
    return std::move(*result);
}
CommandReply to_reply(core::Status result) {
    if (!result) return error_reply(result.error());
    return boost::json::value(nullptr);
}
template <class T>
CommandReply to_reply(T value) {
    return json::encode_value(value);
}

// Turns an error of the argument and shared-object steps into the reply.
#define HOLVEX_ARG(decl, expr)                                        \
    auto HOLVEX_CONCAT(arg_, __LINE__) = (expr);                      \
    if (!HOLVEX_CONCAT(arg_, __LINE__)) co_return error_reply(HOLVEX_CONCAT(arg_, __LINE__).error()); \
    decl = std::move(*HOLVEX_CONCAT(arg_, __LINE__))

awaitable<CommandReply> config_get_settings(Invocation call) {
    HOLVEX_ARG(auto config, shared<config::app::AppConfig>(call));
    auto body = config::commands::config_get_settings(std::move(config));
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> config_set_settings(Invocation call) {
    HOLVEX_ARG(auto settings, argument<client::AppSettings>(call, "settings"));
    HOLVEX_ARG(auto config, shared<config::app::AppConfig>(call));
    auto body = config::commands::config_set_settings(std::move(config), settings);
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> config_get_project(Invocation call) {
    HOLVEX_ARG(auto project, shared<config::project::ActiveProjectRef>(call));
    auto body = config::commands::config_get_project(std::move(project));
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> config_set_project(Invocation call) {
    HOLVEX_ARG(auto form, argument<config::client::ClientProject>(call, "clientProject"));
    HOLVEX_ARG(auto project, shared<config::project::ActiveProjectRef>(call));
    auto body = config::commands::config_set_project(std::move(project), std::move(form));
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> config_change_project(Invocation call) {
    HOLVEX_ARG(auto path, argument<std::filesystem::path>(call, "projectPath"));
    HOLVEX_ARG(auto new_project, argument<bool>(call, "newProject"));
    HOLVEX_ARG(auto config, shared<config::app::AppConfig>(call));
    HOLVEX_ARG(auto state, shared<forward::State>(call));
    HOLVEX_ARG(auto project, shared<config::project::ActiveProjectRef>(call));
    auto body = config::commands::config_change_project(std::move(config), std::move(state), std::move(project),
                                                        std::move(path), new_project);
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> config_get_projects_list(Invocation call) {
    HOLVEX_ARG(auto config, shared<config::app::AppConfig>(call));
    auto body = config::commands::config_get_projects_list(std::move(config));
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> start_forwards(Invocation call) {
    HOLVEX_ARG(auto forwards, argument<std::vector<client::ForwardNode>>(call, "forwards"));
    HOLVEX_ARG(auto state, shared<forward::State>(call));
    HOLVEX_ARG(auto project, shared<config::project::ActiveProjectRef>(call));
    HOLVEX_ARG(auto sender, shared<forward::ForwardStatusSender>(call));
    auto body = forward::commands::start_forwards(call.app, std::move(state), std::move(project), *sender,
                                                  std::move(forwards));
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> get_active_forwards(Invocation call) {
    HOLVEX_ARG(auto state, shared<forward::State>(call));
    auto body = forward::commands::get_active_forwards(std::move(state));
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> validate_connection(Invocation call) {
    HOLVEX_ARG(auto connection, argument<client::Connection>(call, "connection"));
    auto body = forward::commands::validate_connection(call.app, std::move(connection));
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> ssh_open_terminal(Invocation call) {
    HOLVEX_ARG(auto connection, argument<forward::ssh::SshConnection>(call, "connection"));
    HOLVEX_ARG(auto project, shared<config::project::ActiveProjectRef>(call));
    auto failure = forward::ssh::commands::ssh_open_terminal(connection, project->get()->path);
    if (failure) co_return std::unexpected(boost::json::value(*failure));
    co_return boost::json::value(nullptr);
}

CommandReply to_reply(forward::kubernetes::commands::CommandReply reply) {
    if (!reply) return std::unexpected(boost::json::value(reply.error()));
    return std::move(*reply);
}

awaitable<CommandReply> kubernetes_get_namespaces(Invocation call) {
    HOLVEX_ARG(auto connection, argument<forward::kubernetes::KubernetesConnection>(call, "connection"));
    auto body = forward::kubernetes::commands::kubernetes_get_namespaces(std::move(connection));
    co_return to_reply(co_await std::move(body));
}

awaitable<CommandReply> kubernetes_get_services_for_namespace(Invocation call) {
    HOLVEX_ARG(auto connection, argument<forward::kubernetes::KubernetesConnection>(call, "connection"));
    HOLVEX_ARG(auto namespace_, argument<std::string>(call, "namespace"));
    auto body = forward::kubernetes::commands::kubernetes_get_services_for_namespace(std::move(connection),
                                                                                     std::move(namespace_));
    co_return to_reply(co_await std::move(body));
}

#undef HOLVEX_ARG

struct Command {
    std::string_view name;
    awaitable<CommandReply> (*run)(Invocation);
};

constexpr Command command_table[] = {
    {"ssh_open_terminal", ssh_open_terminal},
    {"config_get_settings", config_get_settings},
    {"config_set_settings", config_set_settings},
    {"config_get_project", config_get_project},
    {"config_set_project", config_set_project},
    {"config_change_project", config_change_project},
    {"config_get_projects_list", config_get_projects_list},
    {"start_forwards", start_forwards},
    {"get_active_forwards", get_active_forwards},
    {"validate_connection", validate_connection},
    {"kubernetes_get_namespaces", kubernetes_get_namespaces},
    {"kubernetes_get_services_for_namespace", kubernetes_get_services_for_namespace},
};

const Command* find_command(std::string_view name) {
    auto it = std::find_if(std::begin(command_table), std::end(command_table),
                           [&](const Command& c) { return c.name == name; });
    return it == std::end(command_table) ? nullptr : it;
}

// Owns the call for the life of its task and replies once with what the command gave.
awaitable<void> run_call(std::shared_ptr<App> app, InvokeCall call, const Command* command) {
    auto body = command->run(Invocation{std::move(app), command->name, call.args});
    auto reply = co_await std::move(body);
    call.reply(std::move(reply));
}

}  // namespace

bool has_command(std::string_view name) { return find_command(name) != nullptr; }

void invoke_dispatch(std::shared_ptr<App> app, InvokeCall call) {
    const auto* command = find_command(call.command);
    if (!command) {
        call.reply(std::unexpected(boost::json::value(fmt::format("command {} not found", call.command))));
        return;
    }
    core::spawn(*core::Runtime::current(), run_call(std::move(app), std::move(call), command)).detach();
}

}  // namespace holvex_desktop::main
