/*
 * Decides this process's single-instance role once and carries records over the local socket.
 * get_or_init lets exactly one caller run decide_role while later callers wait on a channel that
 * is closed only after the role is stored in a process-wide cell. decide_role claims the socket
 * name. A listener makes this process the server: server_loop spawns one read_messages per
 * accepted connection, and each reader parses records and publishes them to a broadcast sender. A
 * connected stream makes it a client, which writes records through send_message under a one-slot
 * channel used as a lock. Anything else leaves it standalone.
 */
#include "instance.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <optional>
#include <vector>

#include "util.hpp"

namespace holvex_desktop::instance {

namespace asio = boost::asio;
using holvex::core::Status;
using holvex::platform::LocalListener;
using holvex::platform::LocalStream;

namespace {

// Bytes taken per async_read_some. A record longer than this is built up in the buffer over
// several reads.
constexpr std::size_t read_chunk = 8192;

// `deciding` is set by the first caller before it awaits anything, so every later caller becomes a
// waiter. `role` is filled under the mutex before `decided` is closed, so a woken waiter always
// finds it set.
struct RoleCell {
    std::mutex mutex;
    bool deciding = false;
    std::optional<InstanceRole> role;
    // Closed once the role is decided, which wakes every waiting caller.
    std::optional<asio::experimental::concurrent_channel<void(boost::system::error_code)>> decided;
};

// Never destroyed: the role lives as long as the process, and destroying it at
// exit would touch the runtime it was made on after the runtime is gone.
RoleCell& role_cell() {
    static RoleCell* cell = new RoleCell;
    return *cell;
}

// Frees a client's send lock when it goes.
class SendLockHold {
public:
    explicit SendLockHold(ClientStream::SendLock& lock) : lock_(lock) {}
    ~SendLockHold() {
        // Taking the one queued element out of the one-slot channel frees the slot, which lets the
        // next waiting async_send in send_message complete. try_receive never waits, so this
        // destructor never blocks.
        lock_.try_receive([](boost::system::error_code) {});
    }
    SendLockHold(const SendLockHold&) = delete;
    SendLockHold& operator=(const SendLockHold&) = delete;

private:
    ClientStream::SendLock& lock_;
};

// A standalone process keeps both ends of a fresh channel, so a receiver exists from the start.
InstanceRole standalone_role() {
    auto channel = make_instance_channel();
    return InstanceRole{InstanceRole::Standalone{std::move(channel.sender), std::move(channel.receiver)}};
}

// These three errors count as the peer having finished. read_messages then parses what is left
// with at_end set instead of dropping it; any other error ends the reader at once.
bool is_end_of_stream(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::broken_pipe || ec == asio::error::connection_reset;
}

}  // namespace

holvex::core::Result<std::string> socket_name() {
    return holvex::platform::user_socket_name("dev.holvex.app", util::project_dirs().data_local_dir / "instance");
}

// The lock channel has capacity 1. The first async_send fills it and completes at once; the next
// one waits until SendLockHold's try_receive empties it.
ClientStream::ClientStream(LocalStream stream) : stream_(std::move(stream)), lock_(stream_.get_executor(), 1) {}

asio::awaitable<std::reference_wrapper<InstanceRole>> get_or_init() {
    auto& cell = role_cell();
    bool leader = false;
    {
        std::lock_guard lock(cell.mutex);
        // A decided role is returned without waiting. Only a caller that finds neither a role nor
        // a decision in progress becomes the leader.
        if (cell.role) co_return std::ref(*cell.role);
        if (!cell.deciding) {
            cell.deciding = true;
            leader = true;
            // The channel has capacity 0 and never carries a value. Waiters only see it close,
            // which ends their async_receive with an error that is ignored.
            cell.decided.emplace(co_await asio::this_coro::executor, 0);
        }
    }
    if (leader) {
        const auto name = socket_name();
        std::optional<InstanceRole> role;
        // Without a socket name the process goes standalone at once rather than failing.
        if (name) {
            auto deciding = decide_role(*name);
            role.emplace(co_await std::move(deciding));
        } else {
            role.emplace(standalone_role());
        }
        {
            std::lock_guard lock(cell.mutex);
            cell.role.emplace(std::move(*role));
        }
        // Closing happens after the role is stored, and it wakes every waiter at once. A caller
        // that arrives later sees `role` set and never waits.
        cell.decided->close();
    } else {
        co_await cell.decided->async_receive(asio::as_tuple(asio::use_awaitable));
    }
    co_return std::ref(*cell.role);
}

asio::awaitable<InstanceRole> decide_role(std::string_view name) {
    const auto executor = co_await asio::this_coro::executor;
    // The result is a listener when this process wins the name, a stream when another process
    // already serves it, and anything else leads to standalone.
    auto endpoint = co_await holvex::platform::claim_local_socket(name);
    if (auto* listener = std::get_if<LocalListener>(&endpoint)) {
        // The receiver that comes with the channel is dropped: until someone
        // subscribes, received records have nowhere to go.
        auto sender = make_instance_channel().sender;
        auto shared = std::make_shared<LocalListener>(std::move(*listener));
        // The accept loop runs detached on this coroutine's executor. It shares the listener with
        // the returned role, so release can close the listener while the loop still holds it.
        asio::co_spawn(executor, server_loop(shared, sender), asio::detached);
        co_return InstanceRole{InstanceRole::Server{std::move(sender), std::move(shared)}};
    }
    if (auto* stream = std::get_if<LocalStream>(&endpoint))
        co_return InstanceRole{InstanceRole::Client{std::make_shared<ClientStream>(std::move(*stream))}};
    co_return standalone_role();
}

asio::awaitable<void> release(InstanceRole& role) {
    auto* server = std::get_if<InstanceRole::Server>(&role.value);
    // Clients and standalone processes hold no socket name, so there is nothing to give up.
    if (!server) co_return;
    auto closed = server->listener->close();
    co_await std::move(closed);
}

asio::awaitable<void> release_own_role() {
    auto& cell = role_cell();
    InstanceRole* role = nullptr;
    {
        std::lock_guard lock(cell.mutex);
        // Only a pointer is taken under the lock. The leader stores the role once and nothing here
        // replaces it, so the pointer stays valid after unlocking.
        if (cell.role) role = &*cell.role;
    }
    if (!role) co_return;
    auto released = release(*role);
    co_await std::move(released);
}

asio::awaitable<Status> send_message(ClientStream& stream, InstanceMessage message) {
    // The record is encoded before the lock is taken, so the lock covers only the write.
    const auto record = encode_record(message);
    auto [locked] = co_await stream.lock_.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
    if (locked) co_return holvex::core::fail(fmt::format("cannot write to the running instance: {}", locked.message()));
    // Held until this send ends in any way: a send aborted after it got the
    // lock unwinds from the write below with an exception.
    const SendLockHold hold(stream.lock_);
    auto [ec, written] =
        co_await asio::async_write(stream.stream_, asio::buffer(record), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return holvex::core::fail(fmt::format("cannot write to the running instance: {}", ec.message()));
    co_return Status{};
}

asio::awaitable<void> server_loop(std::shared_ptr<LocalListener> listener, InstanceMessageSender sender) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto stream = co_await listener->accept();
        // An empty accept result ends the loop. Readers already spawned keep running with their
        // own copy of the sender.
        if (!stream) co_return;
        asio::co_spawn(executor, read_messages(std::move(*stream), sender), asio::detached);
    }
}

asio::awaitable<void> read_messages(LocalStream stream, InstanceMessageSender sender) {
    // Holds bytes that have been read but not yet parsed. parse_record always works on its front.
    std::vector<std::uint8_t> buffered;
    std::array<std::uint8_t, read_chunk> chunk;
    bool at_end = false;
    for (;;) {
        // Parsing comes before reading. Several records that arrived in one read are all published
        // before the next read is started.
        auto step = parse_record(buffered, at_end);
        if (auto* parsed = std::get_if<RecordParsed>(&step)) {
            buffered.erase(buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t>(parsed->consumed));
            // Zero means no subscriber took the message. The reader stops and drops the stream.
            if (sender.send(std::move(parsed->message)) == 0) co_return;
            continue;
        }
        // An Error step ends the reader. This covers a bad record, and also a record cut off at
        // end of stream. Any bytes after it are discarded.
        if (!std::holds_alternative<RecordNeedsMore>(step)) co_return;
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        // The n bytes are appended before the error is examined, so nothing that was read is lost.
        buffered.insert(buffered.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (is_end_of_stream(ec)) {
            // Once at_end is set, parse_record never answers NeedsMore. Even an empty buffer gives
            // an Error, so the loop ends without reading again.
            at_end = true;
        } else if (ec) {
            co_return;
        }
    }
}

}  // namespace holvex_desktop::instance
