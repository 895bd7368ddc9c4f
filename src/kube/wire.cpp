#include "kube/wire.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstring>

#include "core/runtime.hpp"

namespace holvex::kube {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// What one receive takes in at most: every TLS record that has arrived,
// while the relay above takes 64 KiB a time.
constexpr std::size_t receive_size = 256 * 1024;

}  // namespace

// OpenSSL's side of the socket: records read from what one receive took in,
// records written gathered behind what waits to be sent.
struct Wire::Bio {
    static Wire& wire_of(BIO* bio) { return *static_cast<Wire*>(BIO_get_data(bio)); }

    static int write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
        core::append(wire_of(bio).outgoing_, {reinterpret_cast<const std::uint8_t*>(data), size});
        *written = size;
        return 1;
    }

    // From what the socket gave last; once all is taken, the socket asked
    // at once, without waiting.
    static int read(BIO* bio, char* data, std::size_t size, std::size_t* read) {
        Wire& wire = wire_of(bio);
        BIO_clear_retry_flags(bio);
        if (wire.received_begin_ == wire.received_end_ && !wire.receive_now()) {
            BIO_set_retry_read(bio);
            return 0;
        }
        const std::size_t n = std::min(size, wire.received_end_ - wire.received_begin_);
        std::memcpy(data, wire.received_.get() + wire.received_begin_, n);
        wire.received_begin_ += n;
        *read = n;
        return 1;
    }

    static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

    static BIO_METHOD* method() {
        static BIO_METHOD* const made = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "holvex wire");
            BIO_meth_set_write_ex(m, &Bio::write);
            BIO_meth_set_read_ex(m, &Bio::read);
            BIO_meth_set_ctrl(m, &Bio::control);
            return m;
        }();
        return made;
    }
};

Wire::Wire(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls)
    : socket_(std::move(socket)), tls_(std::move(tls)) {
    error_code ignored;
    socket_.non_blocking(true, ignored);
    if (!tls_) return;
    ssl_ = SSL_new(tls_->native_handle());
    BIO* bio = BIO_new(Bio::method());
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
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

// OpenSSL reads a record in two pieces, its header and its body: one
// system call takes in every record that has arrived, for both.
bool Wire::receive_now() {
    if (received_end_of_stream_ || receive_failure_) return false;
    if (!received_) received_ = std::make_unique_for_overwrite<std::uint8_t[]>(receive_size);
    received_begin_ = received_end_ = 0;
    ssize_t n = 0;
    do n = ::recv(socket_.native_handle(), received_.get(), receive_size, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        received_end_ = static_cast<std::size_t>(n);
        return true;
    }
    // The end and a failure wait behind what was read before them; OpenSSL only hears "not now".
    if (n == 0)
        received_end_of_stream_ = true;
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
        receive_failure_ = error_code(errno, boost::system::system_category());
    return false;
}

asio::awaitable<error_code> Wire::receive() {
    if (receive_failure_) co_return receive_failure_;
    if (received_end_of_stream_) co_return asio::error::eof;
    auto [ec] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, core::use_tuple);
    co_return ec;
}

asio::awaitable<void> Wire::wait_readable() {
    if (ssl_ != nullptr &&
        (SSL_pending(ssl_) > 0 || received_begin_ < received_end_ || received_end_of_stream_ || receive_failure_))
        co_return;
    received_.reset();
    co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, core::use_tuple);
}

asio::awaitable<error_code> Wire::handshake() {
    if (!ssl_) co_return error_code{};
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        const error_code failure = result == 1 ? error_code{} : failure_of(result);
        const bool wants_more = result != 1 && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ;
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
        if (!outgoing_.empty())
            if (auto ec = co_await flush()) co_return std::tuple{ec, std::size_t{0}};
        if (kind == SSL_ERROR_NONE) {
            total += n;
            // On through what the socket gave; it is asked again next time.
            if (total < buffer.size() && (SSL_pending(ssl_) > 0 || received_begin_ < received_end_)) continue;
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
        core::append(outgoing_, data);
    } else {
        ERR_clear_error();
        std::size_t written = 0;
        const int result = SSL_write_ex(ssl_, data.data(), data.size(), &written);
        if (result != 1) co_return failure_of(result);
    }
    co_return co_await flush();
}

void Wire::release_send_buffers(std::size_t kept) {
    if (flushing_ || !outgoing_.empty()) return;
    core::give_back_beyond(outgoing_, kept);
    core::give_back_beyond(sending_, kept);
}

asio::awaitable<void> Wire::shutdown() {
    if (ssl_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        co_await flush();
    }
    close();
}

void Wire::close() {
    error_code ignored;
    socket_.close(ignored);
}

}  // namespace holvex::kube
