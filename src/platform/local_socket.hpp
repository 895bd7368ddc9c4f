#pragma once

// A local stream socket that the processes of one user meet at: a Unix domain
// socket, in the abstract namespace when the name begins with "@", else a
// socket file at that path. Both sides check the peer's user id (SO_PEERCRED)
// and refuse a process of another user, since a name in the abstract
// namespace is open to every user of the machine.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "platform/file_descriptor.hpp"

namespace holvex::platform {

using LocalStream = boost::asio::local::stream_protocol::socket;

// The socket name of the application `id` for the current user, which no
// other user can take: "<id>.sock" in $XDG_RUNTIME_DIR when that folder is
// this user's alone, else in `fallback_dir`, made this user's alone
// (make_private_dir). Not the abstract namespace: any user may bind a name
// there first. Fails when the fallback folder cannot be made private or the
// path is too long for a socket address.
core::Result<std::string> user_socket_name(std::string_view id, const std::filesystem::path& fallback_dir);

class LocalListener {
public:
    // Binds and listens on `name`; fails when the name is taken. A socket file
    // is owned through a lock on "<name>.lock", held as long as the listener:
    // a file whose lock is free was left by an owner that has gone and is
    // replaced.
    static core::Result<LocalListener> create_first(const boost::asio::any_io_executor& executor,
                                                    std::string_view name);

    // The next peer of this user. Peers of other users are closed and skipped.
    boost::asio::awaitable<core::Result<LocalStream>> accept();

    // Closes the socket on its own executor, which frees the name at once; a
    // waiting accept then fails. The listener must live until this returns.
    boost::asio::awaitable<void> close();

private:
    LocalListener(boost::asio::local::stream_protocol::acceptor acceptor, FileDescriptor lock)
        : acceptor_(std::move(acceptor)), lock_(std::move(lock)) {}

    boost::asio::local::stream_protocol::acceptor acceptor_;
    FileDescriptor lock_;
};

// Connects to the listener on `name`, retrying every millisecond while its
// backlog is full. Fails when no listener is there or it belongs to another user.
boost::asio::awaitable<core::Result<LocalStream>> connect_local(std::string_view name);

// Create-first: the listener when `name` was free, else a stream connected to
// its owner, else the error that prevented both.
using LocalEndpoint = std::variant<LocalListener, LocalStream, core::Error>;
boost::asio::awaitable<LocalEndpoint> claim_local_socket(std::string_view name);

}  // namespace holvex::platform
