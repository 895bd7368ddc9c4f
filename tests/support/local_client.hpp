#pragma once

// A plain blocking TCP client for tests, whose reads give up after a time
// limit, and a way to pick a local port.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace holvex::test {

// A port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// A plain blocking client whose reads give up after a time limit.
class LocalClient {
public:
    explicit LocalClient(std::uint16_t port, std::chrono::milliseconds read_limit = std::chrono::seconds(10)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        timeval limit{static_cast<time_t>(read_limit.count() / 1000),
                      static_cast<suseconds_t>(read_limit.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LocalClient() { ::close(fd_); }
    LocalClient(const LocalClient&) = delete;
    LocalClient& operator=(const LocalClient&) = delete;

    bool connected() const { return connected_; }

    void send(std::string_view data) {
        while (!data.empty()) {
            const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

    // Exactly `n` bytes, or fewer when the stream ends or the time limit passes.
    std::string read(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            std::array<char, 8192> buffer;
            const auto got = ::recv(fd_, buffer.data(), std::min(buffer.size(), n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer.data(), static_cast<std::size_t>(got));
        }
        return out;
    }

    // Everything until the end of the stream (a reset counts as the end);
    // nothing when the time limit passes first.
    std::optional<std::string> read_to_end() {
        std::string out;
        for (;;) {
            std::array<char, 8192> buffer;
            const auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got == 0) return out;
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
                return out;
            }
            out.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace holvex::test
