#pragma once

// The tests' and benchmarks' TCP client: plain blocking calls on 127.0.0.1,
// independent of the runtime under test, whose reads give up after a time
// limit; and a way to pick a local port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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
#include <utility>

namespace holvex::test {

// A port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class LocalClient {
public:
    // Connects to 127.0.0.1:port; connected() tells whether that was accepted.
    explicit LocalClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    LocalClient(LocalClient&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), connected_(std::exchange(other.connected_, false)) {}
    LocalClient& operator=(LocalClient&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(connected_, other.connected_);
        return *this;
    }
    ~LocalClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool connected() const { return connected_; }

    // All of `data`; throws when the connection refuses it.
    void send(std::string_view data) {
        while (!data.empty()) {
            const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

    // Exactly `n` bytes, or fewer when the stream ends (or is reset) or the
    // time limit passes first.
    std::string read(std::size_t n, std::chrono::milliseconds limit = default_limit) {
        const auto end = Clock::now() + limit;
        std::string out;
        while (out.size() < n) {
            if (!read_some(out, n - out.size(), end)) break;
        }
        return out;
    }

    // Everything until the end of the stream (a reset counts as the end);
    // nothing when the time limit passes first.
    std::optional<std::string> read_to_end(std::chrono::milliseconds limit = default_limit) {
        const auto end = Clock::now() + limit;
        std::string out;
        while (read_some(out, buffer_size, end)) {
        }
        if (timed_out_) return std::nullopt;
        return out;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds default_limit{10000};
    static constexpr std::size_t buffer_size = 64 * 1024;

    // Appends up to `most` bytes, waiting until `end` for the first; false at
    // the end of the stream, a reset or the time limit (timed_out_ tells).
    bool read_some(std::string& out, std::size_t most, Clock::time_point end) {
        timed_out_ = false;
        std::array<char, buffer_size> buffer;
        for (;;) {
            const auto got = ::recv(fd_, buffer.data(), std::min(buffer.size(), most), MSG_DONTWAIT);
            if (got > 0) {
                out.append(buffer.data(), static_cast<std::size_t>(got));
                return true;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd ready{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) {
                timed_out_ = true;
                return false;
            }
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool timed_out_ = false;
};

}  // namespace holvex::test
