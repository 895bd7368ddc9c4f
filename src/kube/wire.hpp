#pragma once

// The bytes of one long-lived connection to the API server (a port-forward),
// in the clear or through TLS. TLS runs here on OpenSSL over a BIO of our
// own rather than through Asio's TLS stream, which moves one record of at
// most 16 KiB per system call and per handler: the records of a write are
// gathered and leave in one send, and one receive takes in every record
// that has arrived.
//
// One reader and any number of writers may use it at once, on one strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>

#include "core/raw_bytes.hpp"
#include "core/signal.hpp"

struct ssl_st;

namespace holvex::kube {

class Wire {
public:
    // `tls` null: the bytes go in the clear.
    Wire(boost::asio::ip::tcp::socket socket, std::shared_ptr<boost::asio::ssl::context> tls);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // The TLS session, to set the server name and its verification before the handshake; null in the clear.
    ssl_st* tls_handle() { return ssl_; }
    // The client's TLS handshake; nothing in the clear.
    boost::asio::awaitable<boost::system::error_code> handshake();

    // Waits until bytes from the server are here (or its end, or a failure,
    // which the next read reports), holding no buffer meanwhile.
    boost::asio::awaitable<void> wait_readable();
    // Reads at least one byte; 0 once the server has ended the connection.
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(
        std::span<std::uint8_t> buffer);
    // Sends all of `data`, which is taken in before the first suspension.
    boost::asio::awaitable<boost::system::error_code> write(std::span<const std::uint8_t> data);
    // Gives back the send buffers beyond `kept` bytes, unless bytes still
    // wait to be sent.
    void release_send_buffers(std::size_t kept);
    // Tells a TLS server that no more comes (best effort), then closes.
    boost::asio::awaitable<void> shutdown();
    // Ends every operation in flight.
    void close();

private:
    struct Bio;

    boost::system::error_code failure_of(int result) const;
    boost::asio::awaitable<boost::system::error_code> flush();
    bool receive_now();
    // Until the socket has bytes; its end or failure as an error.
    boost::asio::awaitable<boost::system::error_code> receive();

    boost::asio::ip::tcp::socket socket_;
    std::shared_ptr<boost::asio::ssl::context> tls_;  // outlives ssl_
    ssl_st* ssl_ = nullptr;
    core::RawBytes outgoing_;  // bytes for the socket, in order
    // Bytes from the socket under TLS, received_begin_ to received_end_ not
    // taken yet; and what its last read met besides bytes.
    std::unique_ptr<std::uint8_t[]> received_;
    std::size_t received_begin_ = 0, received_end_ = 0;
    bool received_end_of_stream_ = false;
    boost::system::error_code receive_failure_;
    core::RawBytes sending_;
    bool flushing_ = false;
    boost::system::error_code send_failure_;
    core::Signal flushed_;
};

}  // namespace holvex::kube
