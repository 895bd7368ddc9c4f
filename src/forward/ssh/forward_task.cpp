/*
 * Runs one SSH forward item by handing run_forward_task one listening address per entry and a step
 * that builds the upstreams. Each time that step runs, it reads the client configuration, opens a
 * session through the connection's hops and wraps it in ChannelUpstreams. ChannelUpstreams then
 * opens one direct-tcpip channel per accepted connection. Listener numbers are positions in
 * item.forwards, so the order of the listeners and of the entries must stay the same.
 */
#include "forward/ssh/forward_task.hpp"

#include <utility>
#include <vector>

#include "forward/forward_task.hpp"
#include "forward/ssh/config.hpp"
#include "forward/ssh/connection.hpp"

namespace holvex_desktop::forward::ssh::connection {

using boost::asio::awaitable;
using holvex::core::Result;
using holvex::ssh::Channel;
using holvex::ssh::Session;

namespace {

// The remote end of an entry without remoteHost: the last hop itself.
constexpr const char* default_remote_host = "127.0.0.1";

// The channels of one session, one per accepted connection, each to its
// entry's remote end; the originator is the entry's own listening address.
class ChannelUpstreams final : public Upstreams {
public:
    ChannelUpstreams(Session session, const std::vector<SshForward>& entries)
        : session_(std::move(session)), entries_(entries) {}

    awaitable<Result<ConnectionUpstream>> open(std::size_t listener) override {
        // `listener` is the entry's position in item.forwards, the same order in which
        // forward_accept_loop built the listening addresses.
        const SshForward& entry = entries_[listener];
        auto opening =
            session_.open_direct_tcpip(entry.remote_host.value_or(default_remote_host), entry.remote_port,
                                       entry.local_host.value_or(listener::default_local_host), entry.local_port);
        // A channel the server refuses returns its error here instead of an upstream.
        HOLVEX_CO_TRY(auto channel, co_await std::move(opening));
        co_return ConnectionUpstream(std::make_unique<Channel>(std::move(channel)));
    }

    // A connection's own outcome is nobody's business but its client's.
    void ended(const holvex::core::Status&) override {}

    awaitable<void> close() override {
        // Disconnecting the one session also ends every channel opened on it.
        auto closing = session_.disconnect();
        co_await std::move(closing);
    }

private:
    Session session_;
    // Refers to item.forwards owned by forward_accept_loop's coroutine frame, so these upstreams
    // must not outlive that call.
    const std::vector<SshForward>& entries_;
};

awaitable<Result<std::unique_ptr<Upstreams>>> connect_session(holvex::platform::App& app, const SshForwardItem& item,
                                                              const SshConnection& connection) {
    auto configuring = config::client_config(app);
    auto client_config = co_await std::move(configuring);
    auto connecting = connect_hops(std::move(client_config), connection);
    HOLVEX_CO_TRY(auto session, co_await std::move(connecting));
    co_return std::make_unique<ChannelUpstreams>(std::move(session), item.forwards);
}

}  // namespace

awaitable<void> forward_accept_loop(std::shared_ptr<holvex::platform::App> app, SshForwardItem item,
                                    SshConnection connection, ForwardStatusSender status) {
    std::vector<listener::ListenAddress> listeners;
    for (const auto& entry : item.forwards)
        listeners.push_back({entry.local_host.value_or(listener::default_local_host), entry.local_port});
    // Captures by reference: app, item and connection stay valid only while this frame is
    // suspended awaiting `running`.
    auto connect = [&] { return connect_session(*app, item, connection); };
    auto running = run_forward_task(item.id, std::move(listeners), std::move(connect), std::move(status));
    co_await std::move(running);
}

}  // namespace holvex_desktop::forward::ssh::connection
