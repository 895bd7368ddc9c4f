/*
 * Lets the processes of one user meet at a Unix domain stream socket: one claims the name and
 * listens, the others connect to it. claim_local_socket alternates LocalListener::create_first
 * with try_connect until one succeeds or a failure other than a refused or missing listener comes.
 * Sockets are created close-on-exec and made non-blocking. For a socket file, a flock on
 * "<name>.lock" decides ownership, and both accept and connect check through SO_PEERCRED that the
 * peer runs as the same effective user.
 */
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/waiter.hpp"
#include "platform/close_on_exec_socket.hpp"
#include "platform/private_dir.hpp"

namespace holvex::platform {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

namespace {

// Pause between retries, both while a listener's backlog is full and between claim attempts.
constexpr auto busy_retry_delay = std::chrono::milliseconds(1);
// A name that is taken but refuses connections (or, for a socket file, is not
// there yet) is normally a first process between its lock, bind and listen;
// after this many tries it is given up.
constexpr int refused_attempts = 1000;

core::Error io_error(std::string_view what, const boost::system::error_code& ec) {
    return core::Error(fmt::format("{}: {}", what, ec.message()));
}

boost::system::error_code errno_code() {
    return {errno, boost::system::system_category()};
}

bool is_abstract(std::string_view name) {
    return name.starts_with('@');
}

local::endpoint endpoint_of(std::string_view name) {
    // "@" marks the abstract namespace, whose addresses start with a NUL byte: "@app" becomes
    // "\0app".
    if (is_abstract(name)) return local::endpoint(std::string(1, '\0') + std::string(name.substr(1)));
    return local::endpoint(name);
}

bool fits_an_address(std::string_view path) {
    // Strictly less, leaving room in sun_path for the terminating NUL of a path.
    return path.size() < sizeof(sockaddr_un::sun_path);
}

// $XDG_RUNTIME_DIR when it names a folder of this user that no one else can
// enter, and a socket path in it fits an address.
std::optional<std::string> private_runtime_dir(std::size_t name_size) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || dir[0] != '/') return std::nullopt;
    struct stat st {};
    // Refused unless it is a folder owned by the effective user with no group or other
    // permissions.
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::nullopt;
    // A placeholder of the file name's length tests whether the full path fits.
    if (!fits_an_address(std::string(dir) + "/" + std::string(name_size, 'x'))) return std::nullopt;
    return std::string(dir);
}

// The owner's lock of a socket file; fails while another process holds it.
core::Result<FileDescriptor> lock_socket_file(std::string_view name) {
    const std::string path = std::string(name) + ".lock";
    FileDescriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid()) return std::unexpected(io_error("cannot open " + path, errno_code()));
    // LOCK_NB makes the call fail at once, instead of waiting, while another process holds the
    // lock.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(io_error("cannot lock " + path, errno_code()));
    return lock;
}

core::Status check_peer_user(LocalStream& stream) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return core::fail(io_error("cannot read the peer's credentials", errno_code()));
    // Compared with the effective user id, so a process of another user that found the name is
    // refused.
    if (cred.uid != ::geteuid())
        return core::fail(fmt::format("peer process {} belongs to user {}, not to this user", cred.pid, cred.uid));
    return {};
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

enum class ConnectOutcome { connected, refused, failed };

// A Unix stream connect completes at once: connected, refused, or EAGAIN when
// the listener's backlog is full (the one case that is retried).
core::Result<LocalStream> connect_once(const asio::any_io_executor& executor, const local::endpoint& endpoint,
                                       boost::system::error_code& ec) {
    LocalStream stream(executor);
    ec = open_close_on_exec(stream, local());
    if (ec) return std::unexpected(io_error("cannot open a local socket", ec));
    // Non-blocking, so that a full backlog returns EAGAIN instead of blocking the thread.
    if (stream.non_blocking(true, ec); ec) return std::unexpected(io_error("cannot open a local socket", ec));
    if (::connect(stream.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
        ec = errno_code();
        return std::unexpected(io_error("cannot connect", ec));
    }
    return stream;
}

asio::awaitable<std::pair<ConnectOutcome, core::Result<LocalStream>>> try_connect(std::string_view name) {
    const auto executor = co_await asio::this_coro::executor;
    const auto endpoint = endpoint_of(name);
    for (;;) {
        boost::system::error_code ec;
        auto stream = connect_once(executor, endpoint, ec);
        // A full backlog is retried without limit, pausing a millisecond each time.
        if (ec == asio::error::try_again || ec == asio::error::would_block) {
            co_await sleep_for(busy_retry_delay);
            continue;
        }
        if (!stream) {
            // Refused, or for a socket file not there yet, counts as a listener that may still
            // appear; claim_local_socket retries these.
            const bool not_yet = ec == asio::error::connection_refused ||
                                 (!is_abstract(name) && ec == boost::system::errc::no_such_file_or_directory);
            co_return std::pair{not_yet ? ConnectOutcome::refused : ConnectOutcome::failed, std::move(stream)};
        }
        if (auto peer = check_peer_user(*stream); !peer)
            co_return std::pair{ConnectOutcome::failed, core::Result<LocalStream>(std::unexpected(peer.error()))};
        co_return std::pair{ConnectOutcome::connected, std::move(stream)};
    }
}

}  // namespace

// E.g. id "app" gives "$XDG_RUNTIME_DIR/app.sock" when that folder passes the checks, else
// "app.sock" in fallback_dir.
core::Result<std::string> user_socket_name(std::string_view id, const std::filesystem::path& fallback_dir) {
    const std::string file = std::string(id) + ".sock";
    if (auto dir = private_runtime_dir(file.size())) return *dir + "/" + file;
    HOLVEX_TRY_VOID(make_private_dir(fallback_dir));
    auto path = (fallback_dir / file).string();
    if (!fits_an_address(path))
        return core::fail(fmt::format("the socket path {:?} is too long for a local socket address", path));
    return path;
}

core::Result<LocalListener> LocalListener::create_first(const asio::any_io_executor& executor, std::string_view name) {
    FileDescriptor lock;
    if (!is_abstract(name)) {
        HOLVEX_TRY(lock, lock_socket_file(name));
        // The old file is removed only while this process holds the lock, so the file of a live
        // owner, which still holds it, is never unlinked.
        if (::unlink(std::string(name).c_str()) != 0 && errno != ENOENT)
            return std::unexpected(io_error("cannot replace the local socket", errno_code()));
    }
    local::acceptor acceptor(executor);
    boost::system::error_code ec = open_close_on_exec(acceptor, local());
    if (ec) return std::unexpected(io_error("cannot open a local socket", ec));
    // Non-blocking, so that accept() takes only a connection that is there.
    if (acceptor.non_blocking(true, ec); ec) return std::unexpected(io_error("cannot open a local socket", ec));
    // For an abstract name, binding a name that is already taken fails here, which tells the
    // caller the name has an owner.
    if (acceptor.bind(endpoint_of(name), ec); ec) return std::unexpected(io_error("cannot bind the local socket", ec));
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
        return std::unexpected(io_error("cannot listen on the local socket", ec));
    return LocalListener(std::move(acceptor), std::move(lock));
}

asio::awaitable<core::Result<LocalStream>> LocalListener::accept() {
    for (;;) {
        auto stream = accept_close_on_exec(acceptor_);
        if (!stream) co_return std::unexpected(io_error("cannot accept a local connection", stream.error()));
        if (!*stream) {
            // Waits until the acceptor is readable, then tries again; closing the acceptor ends
            // this wait with an error.
            auto [ec] = co_await acceptor_.async_wait(local::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return std::unexpected(io_error("cannot accept a local connection", ec));
            continue;
        }
        if (check_peer_user(**stream)) co_return std::move(**stream);
        // Another user's process: the stream is closed as it goes out of scope.
    }
}

asio::awaitable<void> LocalListener::close() {
    // The acceptor is not safe across threads: it is closed where its accept
    // runs. A cancelled caller still waits for that, so that `this` outlives it.
    auto closed = core::detail::suspend(
        [this](core::detail::WaiterPtr waiter) {
            // The close runs on the acceptor's own executor, where its accept runs; the waiter is
            // woken only after it.
            asio::post(acceptor_.get_executor(), [this, waiter] {
                boost::system::error_code ignored;
                acceptor_.close(ignored);
                waiter->wake();
            });
        },
        [](const core::detail::WaiterPtr&) {});
    co_await std::move(closed);
}

asio::awaitable<core::Result<LocalStream>> connect_local(std::string_view name) {
    auto [outcome, stream] = co_await try_connect(name);
    co_return std::move(stream);
}

asio::awaitable<LocalEndpoint> claim_local_socket(std::string_view name) {
    const auto executor = co_await asio::this_coro::executor;
    core::Error last("the local socket was never tried");
    // With a 1 ms pause, 1000 refused tries take at least a second before the last refusal is
    // returned.
    for (int attempt = 0; attempt < refused_attempts; ++attempt) {
        // Tries to own the name first; when it is taken, connects to whoever owns it.
        if (auto listener = LocalListener::create_first(executor, name)) co_return std::move(*listener);
        auto [outcome, stream] = co_await try_connect(name);
        if (stream) co_return std::move(*stream);
        // A failure other than a refused or missing listener ends the claim at once.
        if (outcome != ConnectOutcome::refused) co_return std::move(stream).error();
        last = std::move(stream).error();
        co_await sleep_for(busy_retry_delay);
    }
    co_return last;
}

}  // namespace holvex::platform
