#pragma once

// A Wire as a stream that Beast's HTTP and WebSocket code can use, for the
// test API server's TLS: a write sends all of its records in one system call
// and a read takes in every record that has come, as API servers do, where
// Asio's TLS stream moves one record of at most 16 KiB per call and would
// make the server the slower end of every port-forward measured through it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <tuple>
#include <utility>

#include "core/raw_bytes.hpp"
#include "kube/wire.hpp"

namespace holvex::test {

class WireStream {
public:
    using executor_type = boost::asio::any_io_executor;

    WireStream(std::unique_ptr<kube::Wire> wire, executor_type executor)
        : wire_(std::move(wire)), executor_(std::move(executor)) {}

    executor_type get_executor() const { return executor_; }
    kube::Wire& wire() { return *wire_; }

    // Into the first buffer that has room; the server's end of the connection is eof.
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        boost::asio::mutable_buffer into;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it)
            if (boost::asio::mutable_buffer b(*it); b.size() > 0) {
                into = b;
                break;
            }
        return run(read_some(into), std::forward<Token>(token));
    }

    // All of the buffers, as one piece.
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        pending_.clear();
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const boost::asio::const_buffer b(*it);
            core::append(pending_, {static_cast<const std::uint8_t*>(b.data()), b.size()});
        }
        return run(write_pending(), std::forward<Token>(token));
    }

    boost::asio::awaitable<void> shutdown() { return wire_->shutdown(); }

private:
    using Outcome = std::tuple<boost::system::error_code, std::size_t>;

    boost::asio::awaitable<Outcome> read_some(boost::asio::mutable_buffer into);
    boost::asio::awaitable<Outcome> write_pending();

    template <class Token>
    auto run(boost::asio::awaitable<Outcome> op, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, boost::asio::awaitable<Outcome> op) {
                boost::asio::co_spawn(executor_, std::move(op),
                                      [handler = std::move(handler)](std::exception_ptr, Outcome outcome) mutable {
                                          std::apply(std::move(handler), std::move(outcome));
                                      });
            },
            token, std::move(op));
    }

    std::unique_ptr<kube::Wire> wire_;
    executor_type executor_;
    core::RawBytes pending_;
};

// Closing, as Beast asks a stream for it when it gives up on a connection.
inline void beast_close_socket(WireStream& stream) {
    stream.wire().close();
}

// The end of a WebSocket's connection, as Beast asks its stream for it.
void teardown(boost::beast::role_type, WireStream& stream, boost::system::error_code& ec);

template <class Handler>
void async_teardown(boost::beast::role_type, WireStream& stream, Handler&& handler) {
    boost::asio::co_spawn(stream.get_executor(), stream.shutdown(),
                          [handler = std::forward<Handler>(handler)](std::exception_ptr) mutable {
                              std::move(handler)(boost::system::error_code{});
                          });
}

}  // namespace holvex::test
