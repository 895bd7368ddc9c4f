/*
 * Routes command calls from the shell to their bodies through a compile-time table. Each row holds
 * a name, the JSON keys of the body's arguments and a run_body instantiated for that body, and row
 * refuses at compile time a key count that differs from the body's argument count. invoke_dispatch
 * finds the row by name and either replies "not found" at once or starts run_call detached on the
 * current runtime. Before the body runs, every parameter is gathered: arguments decoded from their
 * keys, then shared objects from the call or the app's state. The first failure becomes the
 * reply's error and the body is never called.
 */
#include "main/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/core/demangle.hpp>
#include <optional>
#include <tuple>
#include <type_traits>

#include "commands/app_info.hpp"
#include "commands/folder.hpp"
#include "commands/greet.hpp"
#include "commands/reset.hpp"
#include "commands/update.hpp"
#include "commands/window.hpp"
#include "config/commands.hpp"
#include "core/json/binding.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "forward/commands/commands.hpp"
#include "forward/kubernetes/commands.hpp"
#include "forward/ssh/commands.hpp"

namespace holvex_desktop::main {

namespace core = holvex::core;
namespace json = holvex::core::json;
using core::awaitable;
using core::Result;
using holvex::platform::App;
using holvex::platform::Window;
using holvex::shell::CommandCall;
using holvex::shell::CommandReply;

namespace {

// A command's table row: its name, the JSON keys of its arguments in the
// order of the body's argument parameters, and the body bound to them.
struct Invocation;
// Two key slots; a row whose body takes fewer arguments leaves the rest as empty views.
struct Command {
    std::string_view name;
    std::array<std::string_view, 2> keys;
    awaitable<CommandReply> (*run)(const Invocation&);
};

// What a command's body sees of its call.
struct Invocation {
    std::shared_ptr<App> app;
    std::shared_ptr<Window> window;
    // Both references point into the table row and the CommandCall, which run_call keeps alive
    // until its reply.
    const Command& command;
    const boost::json::value& args;
};

// A body's parameter is one of: the application handle, the calling window,
// a shared object (any other std::shared_ptr), or an argument decoded from
// the next key of its row.
template <class T>
struct SharedPointer : std::false_type {};
// Every std::shared_ptr parameter is provided, never decoded, even when its element type could be
// decoded from JSON.
template <class T>
struct SharedPointer<std::shared_ptr<T>> : std::true_type {
    using element = T;
};
template <class P>
constexpr bool is_argument = !SharedPointer<P>::value;

template <class Body>
struct Signature;
template <class R, class... P>
struct Signature<awaitable<R> (*)(P...)> {
    using Params = std::tuple<std::remove_cvref_t<P>...>;
    // Counts the parameters that are not shared pointers: (shared_ptr<App>, std::string,
    // shared_ptr<Window>) gives 0 + 1 + 0 = 1.
    static constexpr std::size_t argument_count = (std::size_t{is_argument<std::remove_cvref_t<P>>} + ... + 0);
};

// The position among the arguments of parameter I.
template <class Params, std::size_t I>
constexpr std::size_t argument_index() {
    // Counts the arguments before parameter I: for (shared_ptr<App>, A, shared_ptr<X>, B) and I =
    // 3, parameters 0 to 2 give 0 + 1 + 0 = 1, so B reads keys[1].
    return []<std::size_t... J>(std::index_sequence<J...>) {
        return (std::size_t{is_argument<std::tuple_element_t<J, Params>>} + ... + 0);
    }
    (std::make_index_sequence<I>{});
}

template <class T>
Result<T> argument(const Invocation& call, std::string_view key) {
    const auto name = call.command.name;
    // Args that are not a JSON object are reported the same way as a missing key.
    const auto* object = call.args.if_object();
    const auto* value = object ? object->if_contains(key) : nullptr;
    if (!value) {
        return core::fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                      name, name, key));
    }
    // A present key whose value fails to decode as T reports the decoder's message under the key's
    // name.
    auto decoded = json::decode_value<T>(*value);
    if (!decoded)
        return core::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, name, decoded.error().message()));
    return std::move(*decoded);
}

// A shared object's name in the error when it is not registered: its type's
// name without the namespaces.
template <class T>
std::string shared_name() {
    auto name = boost::core::demangle(typeid(T).name());
    const auto last = name.rfind("::");
    // Keeps what follows the last "::", so "holvex::forward::State" gives "State"; a name without
    // one is kept whole.
    return last == std::string::npos ? name : name.substr(last + 2);
}
template <>
std::string shared_name<forward::ForwardStatusSender>() {
    return "forwardStatusTx";
}

template <class P>
Result<P> provide(const Invocation& call) {
    using T = typename SharedPointer<P>::element;
    // The application and the calling window come from the call itself, never from the app's
    // registered state.
    if constexpr (std::is_same_v<T, App>) {
        return call.app;
    } else if constexpr (std::is_same_v<T, Window>) {
        return call.window;
    } else if constexpr (std::is_same_v<T, config::RunningForwards>) {
        // The project commands stop forwards through the forward state.
        return provide<std::shared_ptr<forward::State>>(call);
    } else {
        // Any other type is looked up in the app's state, and a null result is reported as
        // unregistered.
        auto object = call.app->state<T>();
        if (!object) return core::fail(fmt::format("shared object {} is not registered", shared_name<T>()));
        return object;
    }
}

// Fills parameter I when it is of the kind this pass fills; false on failure.
template <bool Arguments, class Params, std::size_t I, class Slots>
bool fill(const Invocation& call, Slots& slots, std::optional<core::Error>& error) {
    using P = std::tuple_element_t<I, Params>;
    // A parameter of the other kind is left for the other pass; returning true lets the fold go on
    // to the next one.
    if constexpr (is_argument<P> != Arguments) {
        return true;
    } else {
        auto value = [&] {
            // The key is the one at this parameter's position among the arguments, so keys follow
            // the order of argument parameters.
            if constexpr (Arguments)
                return argument<P>(call, call.command.keys[argument_index<Params, I>()]);
            else
                return provide<P>(call);
        }();
        if (!value) {
            // Returning false ends the && fold, so no later parameter is filled and this error is
            // the one reported.
            error = std::move(value).error();
            return false;
        }
        std::get<I>(slots) = std::move(*value);
        return true;
    }
}

// Every parameter of a body: the arguments first, in the order of the keys,
// then the shared objects; the first failure ends it.
template <class Params, std::size_t... I>
Result<Params> parameters(const Invocation& call, std::index_sequence<I...>) {
    // Optionals, so each parameter can be filled in whichever pass reaches it without needing a
    // default value.
    std::tuple<std::optional<std::tuple_element_t<I, Params>>...> slots;
    std::optional<core::Error> error;
    (fill<true, Params, I>(call, slots, error) && ...) && (fill<false, Params, I>(call, slots, error) && ...);
    if (error) return std::unexpected(std::move(*error));
    // Each slot is filled here, since every index is visited by one of the two passes and no error
    // was set.
    return Params{std::move(*std::get<I>(slots))...};
}

// The reply carries the outermost message of an error, without its causes.
CommandReply to_reply(Result<boost::json::value> result) {
    if (!result) return std::unexpected(boost::json::value(result.error().message()));
    return std::move(*result);
}
CommandReply to_reply(core::Status result) {
    if (!result) return std::unexpected(boost::json::value(result.error().message()));
    // A body that only succeeds or fails replies JSON null on success.
    return boost::json::value(nullptr);
}

template <auto Body>
awaitable<CommandReply> run_body(const Invocation& call) {
    using Params = typename Signature<decltype(Body)>::Params;
    auto params = parameters<Params>(call, std::make_index_sequence<std::tuple_size_v<Params>>{});
    // A parameter that could not be gathered ends the call with its message; the body is not
    // invoked.
    if (!params) co_return std::unexpected(boost::json::value(params.error().message()));
    auto body = std::apply(Body, std::move(*params));
    // The to_reply overload is picked by the body's result type, a JSON value or a bare status.
    co_return to_reply(co_await std::move(body));
}

template <auto Body>
consteval Command row(std::string_view name, std::initializer_list<std::string_view> keys = {}) {
    // Throwing in a consteval function makes the row a compile error, so "greet" with {"name"}
    // compiles only if greet takes exactly one argument.
    if (keys.size() != Signature<decltype(Body)>::argument_count)
        throw "a command row needs one key per argument of its body";
    Command command{name, {}, &run_body<Body>};
    std::copy(keys.begin(), keys.end(), command.keys.begin());
    return command;
}

namespace config_commands = config::commands;
namespace forward_commands = forward::commands;
namespace kubernetes_commands = forward::kubernetes::commands;
namespace ssh_commands = forward::ssh::commands;

// Names are matched in table order, so of two rows with the same name only the first can be
// reached.
constexpr Command command_table[] = {
    row<&commands::greet>("greet", {"name"}),
    row<&commands::get_app_info>("get_app_info"),
    row<&commands::get_window>("get_window"),
    row<&commands::close_window>("close_window"),
    row<&commands::close_splash>("close_splash"),
    row<&commands::install_update>("install_update"),
    row<&commands::show_in_folder>("show_in_folder", {"path"}),
    row<&commands::reset_application>("reset_application"),
    row<&ssh_commands::ssh_open_terminal>("ssh_open_terminal", {"connection"}),
    row<&config_commands::config_get_settings>("config_get_settings"),
    row<&config_commands::config_set_settings>("config_set_settings", {"settings"}),
    row<&config_commands::config_get_project>("config_get_project"),
    row<&config_commands::config_set_project>("config_set_project", {"clientProject"}),
    row<&config_commands::config_change_project>("config_change_project", {"projectPath", "newProject"}),
    row<&config_commands::config_get_projects_list>("config_get_projects_list"),
    row<&forward_commands::start_forwards>("start_forwards", {"forwards"}),
    row<&forward_commands::get_active_forwards>("get_active_forwards"),
    row<&forward_commands::validate_connection>("validate_connection", {"connection"}),
    row<&kubernetes_commands::kubernetes_get_namespaces>("kubernetes_get_namespaces", {"connection"}),
    row<&kubernetes_commands::kubernetes_get_services_for_namespace>("kubernetes_get_services_for_namespace",
                                                                     {"connection", "namespace"}),
};

const Command* find_command(std::string_view name) {
    auto it = std::find_if(std::begin(command_table), std::end(command_table),
                           [&](const Command& c) { return c.name == name; });
    return it == std::end(command_table) ? nullptr : it;
}

// Owns the call for the life of its task and replies once with what the command gave.
awaitable<void> run_call(std::shared_ptr<App> app, CommandCall call, const Command* command) {
    // The call lives in this coroutine's frame, so the args reference stays valid across the
    // body's suspensions.
    const Invocation invocation{std::move(app), call.window, *command, call.args};
    auto body = command->run(invocation);
    auto reply = co_await std::move(body);
    // Errors arrive as values, so the reply is sent exactly once, after the body has finished.
    call.reply(std::move(reply));
}

}  // namespace

bool has_command(std::string_view name) {
    return find_command(name) != nullptr;
}

void invoke_dispatch(std::shared_ptr<App> app, CommandCall call) {
    const auto* command = find_command(call.command);
    if (!command) {
        call.reply(std::unexpected(boost::json::value(fmt::format("command {} not found", call.command))));
        return;
    }
    // The task is detached, so this returns before the command ends; it needs a current runtime,
    // whose pointer is dereferenced without a check.
    core::spawn(*core::Runtime::current(), run_call(std::move(app), std::move(call), command)).detach();
}

}  // namespace holvex_desktop::main
