#include "kube/wire.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/error.hpp>

#include "core/byte_stream.hpp"
#include "core/runtime.hpp"

namespace holvex::kube {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// What one receive takes in at most: every TLS record that has arrived,
// while the relay above takes 64 KiB a time. TLS copies the records in at
// once, so one buffer serves every connection of a thread.
constexpr std::size_t receive_size = 256 * 1024;

std::span<std::uint8_t> receive_space() {
    thread_local core::RawBytes space(receive_size);
    return space;
}

}  // namespace

Wire::Wire(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls)
    : socket_(std::move(socket)), tls_(std::move(tls)) {
    error_code ignored;
    socket_.non_blocking(true, ignored);
    if (!tls_) return;
    ssl_ = SSL_new(tls_->native_handle());
    from_server_ = BIO_new(BIO_s_mem());
    to_server_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, from_server_, to_server_);
    SSL_set_connect_state(ssl_);
}

Wire::~Wire() {
    if (ssl_ != nullptr) SSL_free(ssl_);
}

error_code Wire::failure_of(int result) const {
    const int kind = SSL_get_error(ssl_, result);
    if (kind == SSL_ERROR_SSL) {
        const unsigned long code = ERR_get_error();
        if (code != 0) return {static_cast<int>(code), asio::error::get_ssl_category()};
    }
    return asio::ssl::error::unexpected_result;
}

// Moves what TLS produced for the server behind what waits to be sent.
void Wire::take_tls_output() {
    const std::size_t pending = BIO_ctrl_pending(to_server_);
    if (pending == 0) return;
    const std::size_t at = outgoing_.size();
    outgoing_.resize(at + pending);
    BIO_read(to_server_, outgoing_.data() + at, static_cast<int>(pending));
}

// Sends what waits, in order. A caller arriving while another sends leaves
// its bytes to that one and waits for it to finish.
asio::awaitable<error_code> Wire::flush() {
    if (flushing_) {
        co_await flushed_.wait();
        co_return send_failure_;
    }
    flushing_ = true;
    while (!send_failure_ && !outgoing_.empty()) {
        sending_.swap(outgoing_);
        // Whole, not in Asio's pieces of 64 KiB: one frame is a little more.
        std::span<const std::uint8_t> rest(sending_);
        while (!rest.empty() && !send_failure_) {
            auto [ec, n] = co_await socket_.async_write_some(asio::buffer(rest.data(), rest.size()), core::use_tuple);
            send_failure_ = ec;
            rest = rest.subspan(n);
        }
        sending_.clear();
    }
    flushing_ = false;
    flushed_.notify();
    co_return send_failure_;
}

asio::awaitable<error_code> Wire::receive() {
    core::SpanBuffer space(receive_space());
    auto [ec, n] = co_await core::read_when_readable(socket_, space);
    if (ec) co_return ec;
    BIO_write(from_server_, space.space().data(), static_cast<int>(n));
    co_return error_code{};
}

asio::awaitable<void> Wire::wait_readable() {
    if (ssl_ != nullptr && (SSL_pending(ssl_) > 0 || BIO_ctrl_pending(from_server_) > 0)) co_return;
    co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, core::use_tuple);
}

asio::awaitable<error_code> Wire::handshake() {
    if (!ssl_) co_return error_code{};
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        const error_code failure = result == 1 ? error_code{} : failure_of(result);
        const bool wants_more = result != 1 && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ;
        take_tls_output();
        if (auto ec = co_await flush()) co_return ec;
        if (!wants_more) co_return failure;
        if (auto ec = co_await receive()) co_return ec;
    }
}

asio::awaitable<std::tuple<error_code, std::size_t>> Wire::read_some(std::span<std::uint8_t> buffer) {
    if (!ssl_) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), core::use_tuple);
        if (ec == asio::error::eof) co_return std::tuple{error_code{}, std::size_t{0}};
        co_return std::tuple{ec, n};
    }
    // Every record that has come, decrypted, up to the buffer's size.
    std::size_t total = 0;
    for (;;) {
        ERR_clear_error();
        std::size_t n = 0;
        const int result = SSL_read_ex(ssl_, buffer.data() + total, buffer.size() - total, &n);
        const int kind = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
        const error_code failure =
            kind == SSL_ERROR_NONE || kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_ZERO_RETURN ? error_code{}
                                                                                                   : failure_of(result);
        // Reading may answer the server (a key update).
        take_tls_output();
        if (!outgoing_.empty())
            if (auto ec = co_await flush()) co_return std::tuple{ec, std::size_t{0}};
        if (kind == SSL_ERROR_NONE) {
            total += n;
            if (total < buffer.size()) continue;
        }
        // What came first; an end or a failure behind it shows on the next read.
        if (total > 0) co_return std::tuple{error_code{}, total};
        if (kind == SSL_ERROR_ZERO_RETURN) co_return std::tuple{error_code{}, std::size_t{0}};
        if (failure) co_return std::tuple{failure, std::size_t{0}};
        // A server that closes without TLS's own goodbye: the protocol above knows whether all came.
        const auto ec = co_await receive();
        if (ec == asio::error::eof) co_return std::tuple{error_code{}, std::size_t{0}};
        if (ec) co_return std::tuple{ec, std::size_t{0}};
    }
}

asio::awaitable<error_code> Wire::write(std::span<const std::uint8_t> data) {
    if (!ssl_) {
        outgoing_.insert(outgoing_.end(), data.begin(), data.end());
    } else {
        ERR_clear_error();
        std::size_t written = 0;
        const int result = SSL_write_ex(ssl_, data.data(), data.size(), &written);
        if (result != 1) co_return failure_of(result);
        take_tls_output();
    }
    co_return co_await flush();
}

asio::awaitable<void> Wire::shutdown() {
    if (ssl_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        take_tls_output();
        co_await flush();
    }
    close();
}

void Wire::close() {
    error_code ignored;
    socket_.close(ignored);
}

}  // namespace holvex::kube
