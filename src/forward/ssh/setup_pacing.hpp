#pragma once

// Paces the set-up of SSH sessions towards one server, so that many forwards
// started together do not reach it all at once: a server sheds connections
// that come faster than it logs them in.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/semaphore.hpp"

namespace holvex_desktop::forward::ssh::connection {

// Set-ups in flight towards one server (its host and port as the hop names
// them). OpenSSH's sshd by default (MaxStartups 10:30:100) drops new
// connections at random once 10 of its connections are not yet logged in;
// 4 leaves room for other clients of that server, and for the moment between
// our login and sshd's counting of it.
constexpr std::size_t max_setups_per_server = 4;

// A set-up whose connection is not made after this long gives its place to
// the next one while it goes on connecting: the server counts a connection
// only once it has accepted it, and an unreachable server would otherwise
// keep every forward waiting for the system's connect timeout in turn.
constexpr std::chrono::seconds max_connect_hold{3};

// A place among a server's set-ups: held from the connect until the session
// is authenticated or has failed, and given back when dropped.
using SetupPlace = holvex::core::Semaphore::Permit;

// Waits, in arrival order, for a place among the set-ups towards host:port.
boost::asio::awaitable<SetupPlace> take_setup_place(const std::string& host, std::uint16_t port);

}  // namespace holvex_desktop::forward::ssh::connection
