#pragma once

// Opens the local TCP listener of one forward entry, telling an address that
// is already in use apart from every other failure.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "forward/error.hpp"

namespace holvex_desktop::forward::listener {

// The host of an entry without localHost; an empty text stays empty.
inline constexpr const char* default_local_host = "127.0.0.1";

// Where one listener of a forward listens.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};

// `host` is used as written (an address literal or a name, resolved without
// blocking a worker); port 0 lets the system choose.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::acceptor, ForwardError>> bind_listener(std::string host,
                                                                                                  std::uint16_t port);

}  // namespace holvex_desktop::forward::listener
