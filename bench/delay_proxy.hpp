#pragma once

// A TCP proxy on 127.0.0.1 that makes a server on this machine look distant:
// every byte is held `one_way` in each direction, and a new connection's
// first bytes wait one round trip more, as a connect to a distant server
// takes that long before the client can send. Order is kept and an end is
// passed on (after its delay) as a half-close. Runs on a thread of its own.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "core/runtime.hpp"

namespace holvex::bench {

class DelayProxy {
public:
    DelayProxy(std::uint16_t target, std::chrono::milliseconds one_way) : target_(target), one_way_(one_way) {
        port_ = acceptor_.local_endpoint().port();
        boost::asio::co_spawn(io_, accept(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~DelayProxy() {
        boost::asio::post(io_, [this] { io_.stop(); });
        thread_.join();
    }
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;
    using tcp = boost::asio::ip::tcp;

    // What one direction has read and not yet passed on; an empty piece is the end.
    struct Held {
        Clock::time_point due;
        std::string bytes;
    };

    struct Direction {
        explicit Direction(boost::asio::io_context& io) : wake(io) {}
        std::deque<Held> held;
        boost::asio::steady_timer wake;
    };

    boost::asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, client] = co_await acceptor_.async_accept(core::use_tuple);
            if (ec) co_return;
            boost::asio::co_spawn(io_, carry(std::move(client)), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> carry(tcp::socket client) {
        boost::asio::steady_timer handshake(io_, 2 * one_way_);
        co_await handshake.async_wait(core::use_tuple);
        auto server = std::make_shared<tcp::socket>(io_);
        auto [ec] =
            co_await server->async_connect({boost::asio::ip::make_address("127.0.0.1"), target_}, core::use_tuple);
        if (ec) co_return;
        const tcp::no_delay no_delay(true);
        server->set_option(no_delay);
        client.set_option(no_delay);
        auto near = std::make_shared<tcp::socket>(std::move(client));
        start_direction(near, server);
        start_direction(server, near);
    }

    void start_direction(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        auto direction = std::make_shared<Direction>(io_);
        boost::asio::co_spawn(io_, take_in(from, direction), boost::asio::detached);
        boost::asio::co_spawn(io_, pass_on(from, to, direction), boost::asio::detached);
    }

    boost::asio::awaitable<void> take_in(std::shared_ptr<tcp::socket> from, std::shared_ptr<Direction> direction) {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(boost::asio::buffer(buffer), core::use_tuple);
            direction->held.push_back({Clock::now() + one_way_, ec ? std::string() : buffer.substr(0, n)});
            direction->wake.cancel();
            if (ec) co_return;
        }
    }

    // Holds the socket being read from, so that both stay open while bytes are held.
    boost::asio::awaitable<void> pass_on(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to,
                                         std::shared_ptr<Direction> direction) {
        for (;;) {
            if (direction->held.empty()) {
                direction->wake.expires_at(Clock::time_point::max());
                co_await direction->wake.async_wait(core::use_tuple);
                continue;
            }
            direction->wake.expires_at(direction->held.front().due);
            co_await direction->wake.async_wait(core::use_tuple);
            if (Clock::now() < direction->held.front().due) continue;
            Held piece = std::move(direction->held.front());
            direction->held.pop_front();
            boost::system::error_code ignored;
            if (piece.bytes.empty()) {
                to->shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
            auto [ec, n] = co_await boost::asio::async_write(*to, boost::asio::buffer(piece.bytes), core::use_tuple);
            if (ec) {
                from->close(ignored);
                co_return;
            }
        }
    }

    std::uint16_t target_;
    std::chrono::milliseconds one_way_;
    boost::asio::io_context io_;
    tcp::acceptor acceptor_{io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace holvex::bench
