/*
 * Carries out the front end's forward commands against a shared State. start_forwards first
 * narrows the stored statuses and running forwards to the requested list. It then prepares the
 * items concurrently: each preparation starts its forward and records it in State. Only after
 * every preparation has ended does it emit one status event and reply with the running ids.
 * validate_connection picks a check by connection kind and reports whether an SSH hop chain or a
 * cluster namespace listing succeeds.
 */
#include "forward/commands/commands.hpp"

#include <algorithm>
#include <variant>

#include "core/json/binding.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "forward/commands/start_forward.hpp"
#include "forward/events.hpp"
#include "forward/kubernetes/listing.hpp"
#include "forward/ssh/config.hpp"
#include "forward/ssh/connection.hpp"

namespace holvex_desktop::forward::commands {

namespace core = holvex::core;
namespace json = holvex::core::json;
using config::project::ActiveProjectRef;
using core::awaitable;

namespace {

// The bound passed to with_jobs for preparations running together.
constexpr std::size_t preparations_in_flight = 10;
constexpr const char* log_target = "holvex_desktop::forward::commands";

// One preparation: starts the item and records it, or logs why it could not.
// `done` is dropped when the preparation ends.
awaitable<void> prepare(std::shared_ptr<holvex::platform::App> app, std::shared_ptr<State> state,
                        std::shared_ptr<ActiveProjectRef> project, ForwardStatusSender status,
                        client::ForwardNode forward, core::Sender<std::monostate> done) {
    // A failed start only logs the error's debug form. The item is neither recorded nor retried,
    // and the other preparations carry on.
    auto starting = start_forward(std::move(app), std::move(project), std::move(status), std::move(forward));
    auto started = co_await std::move(starting);
    if (!started) {
        core::log::error(log_target, "forward error", {{"err", started.error().debug()}});
        co_return;
    }
    // Recorded only after a successful start, so items reach State in the order their preparations
    // finish, not the order requested.
    auto added = state->add_running(std::move(*started));
    // The `done` copy lives until the frame ends here, which is how prepare_all learns this
    // preparation is over.
    co_await std::move(added);
    (void)done;
}

awaitable<void> prepare_all(std::shared_ptr<holvex::platform::App> app, std::shared_ptr<State> state,
                            std::shared_ptr<ActiveProjectRef> project, const ForwardStatusSender& status,
                            std::vector<client::ForwardNode> forwards) {
    // Used only as a countdown, never sent on. Its sender is copied into each preparation, and
    // recv completes once every copy is gone.
    auto done = core::make_channel<std::monostate>(1);
    auto body = [&](core::JobSet& jobs) -> awaitable<void> {
        {
            // The original sender is moved into this scope and dies at its end, so only the
            // preparations' copies keep the channel open; kept alive past the loop, it would stop
            // recv from ever ending.
            auto done_sender = std::move(done.sender);
            for (auto& forward : forwards) {
                auto job = prepare(app, state, project, status, std::move(forward), done_sender);
                // Each spawn is awaited before the next item is taken, so items reach the job set
                // one at a time in list order.
                auto spawned = jobs.spawn(std::move(job));
                co_await std::move(spawned);
            }
        }
        // Ends once every preparation has dropped its copy of the sender.
        auto finished = done.receiver.recv();
        co_await std::move(finished);
    };
    auto jobs = core::with_jobs(preparations_in_flight, std::move(body));
    co_await std::move(jobs);
}

// Every hop reached, checked and authenticated; the session is closed at once.
awaitable<core::Status> validate(std::shared_ptr<holvex::platform::App> app, forward::ssh::SshConnection connection) {
    // The client configuration comes from the app before any hop is tried.
    auto configuring = ssh::config::client_config(*app);
    auto config = co_await std::move(configuring);
    auto connecting = ssh::connection::connect_hops(std::move(config), connection);
    auto session = co_await std::move(connecting);
    // A connection error is passed through unchanged; on success the session is closed before
    // success is reported.
    if (!session) co_return std::unexpected(std::move(session).error());
    auto closing = session->disconnect();
    co_await std::move(closing);
    co_return core::Status();
}

awaitable<core::Status> validate(std::shared_ptr<holvex::platform::App>,
                                 forward::kubernetes::KubernetesConnection connection) {
    // Only whether the namespaces can be listed matters; the list itself is dropped, and the app
    // is not used.
    auto listing = kubernetes::list_namespaces(std::move(connection.config));
    auto namespaces = co_await std::move(listing);
    if (!namespaces) co_return std::unexpected(std::move(namespaces).error());
    co_return core::Status();
}

}  // namespace

awaitable<core::Result<boost::json::value>> start_forwards(std::shared_ptr<holvex::platform::App> app,
                                                           std::shared_ptr<State> state,
                                                           std::shared_ptr<ActiveProjectRef> project,
                                                           std::shared_ptr<ForwardStatusSender> forward_status_tx,
                                                           std::vector<client::ForwardNode> forwards) {
    // Statuses of ids not in the request are removed before anything else.
    auto pruned = state->keep_statuses_of(forwards);
    co_await std::move(pruned);
    // Which running forwards stay and which are aborted is decided against the same list before
    // any new preparation starts.
    auto sorted = state->keep_running_of(forwards);
    co_await std::move(sorted);
    auto prepared = prepare_all(app, state, std::move(project), *forward_status_tx, std::move(forwards));
    co_await std::move(prepared);
    // Emitted once after all preparations have ended, not per item; its result is ignored.
    auto emitted = events::emit_forwards_status(*app);
    (void)co_await std::move(emitted);
    // The reply reflects State after the preparations, so failed items are absent from it.
    auto ids = state->running_ids();
    co_return json::encode_value(co_await std::move(ids));
}

awaitable<core::Result<boost::json::value>> get_active_forwards(std::shared_ptr<State> state) {
    auto ids = state->running_ids();
    co_return json::encode_value(co_await std::move(ids));
}

awaitable<core::Status> validate_connection(std::shared_ptr<holvex::platform::App> app, client::Connection connection) {
    // The cast exposes Connection's underlying variant to std::visit, which picks the validate
    // overload for the connection kind.
    auto validation = std::visit([&](auto& c) { return validate(std::move(app), std::move(c)); },
                                 static_cast<client::Connection::variant&>(connection));
    co_return co_await std::move(validation);
}

}  // namespace holvex_desktop::forward::commands
