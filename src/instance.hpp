#pragma once

// The single-instance socket: the first process of a user owns it and
// publishes every record that later processes send; a later process is a
// client that hands over Ping and Link records; a process that can do neither
// goes on alone.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/broadcast.hpp"
#include "core/error.hpp"
#include "instance_message.hpp"
#include "platform/local_socket.hpp"

namespace holvex_desktop::instance {

// The single-instance socket of the current user, which no other user can
// take (holvex::platform::user_socket_name of the application identifier),
// without a private runtime folder in "instance" of the local data folder.
holvex::core::Result<std::string> socket_name();

// Received messages, for every subscriber; one that falls more than 8 behind
// learns how many it lost.
using InstanceMessageChannel = holvex::core::BroadcastChannel<InstanceMessage>;
using InstanceMessageSender = holvex::core::BroadcastSender<InstanceMessage>;
using InstanceMessageReceiver = holvex::core::BroadcastReceiver<InstanceMessage>;
inline constexpr std::size_t instance_channel_capacity = 8;
inline InstanceMessageChannel make_instance_channel() {
    return holvex::core::make_broadcast<InstanceMessage>(instance_channel_capacity);
}

// The connection of a client, inside an asynchronous mutex so that the records
// of concurrent senders never interleave.
class ClientStream {
public:
    // One slot: sending takes the lock (waiting while it is held), receiving frees it.
    using SendLock = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    explicit ClientStream(holvex::platform::LocalStream stream);

private:
    friend boost::asio::awaitable<holvex::core::Status> send_message(ClientStream& stream, InstanceMessage message);

    holvex::platform::LocalStream stream_;
    SendLock lock_;
};

struct InstanceRole {
    struct Server {
        InstanceMessageSender sender;
        // Shared with the accept loop, so that the socket can be given up.
        std::shared_ptr<holvex::platform::LocalListener> listener;
    };
    struct Client {
        std::shared_ptr<ClientStream> stream;
    };
    struct Standalone {
        InstanceMessageSender sender;
        InstanceMessageReceiver receiver;
    };

    std::variant<Server, Client, Standalone> value;
};

// The process's role, decided at the first call on `socket_name()` (without
// a name, standalone); concurrent first callers wait for that one decision.
// Never fails, logs nothing.
boost::asio::awaitable<std::reference_wrapper<InstanceRole>> get_or_init();

// Decides a role on the socket `name` (get_or_init's decision, open to tests).
boost::asio::awaitable<InstanceRole> decide_role(std::string_view name);

// A server gives up the socket name, so that the next process to start
// becomes the server; the readers of connected clients go on. Nothing for the
// other roles.
boost::asio::awaitable<void> release(InstanceRole& role);

// release() on this process's role, before a restart; nothing while the role
// is undecided.
boost::asio::awaitable<void> release_own_role();

// Writes one record; the error is the write's I/O error.
boost::asio::awaitable<holvex::core::Status> send_message(ClientStream& stream, InstanceMessage message);

// The accept loop: one reader per client, until accepting fails.
boost::asio::awaitable<void> server_loop(std::shared_ptr<holvex::platform::LocalListener> listener,
                                         InstanceMessageSender sender);

// Publishes the records of one client until its stream ends, a record is bad,
// or no one is subscribed; then closes the connection.
boost::asio::awaitable<void> read_messages(holvex::platform::LocalStream stream, InstanceMessageSender sender);

}  // namespace holvex_desktop::instance
