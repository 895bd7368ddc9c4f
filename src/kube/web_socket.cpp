// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "kube/web_socket.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cstring>
#include <sstream>

#include "core/base64.hpp"

namespace holvex::kube {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using core::fail;
using core::Result;
using core::Status;

namespace {

// Control opcodes (close, ping, pong) all have bit 0x08 set, which next_frame and read_some test
// in place of listing them.
enum Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close_frame = 8, ping = 9, pong = 10 };

// As much as one read takes in: every frame that has come, so that the
// relay above can pass several on in one write.
constexpr std::size_t input_size = 256 * 1024;
// What a quiet stream keeps of its send buffers: enough for small frames.
constexpr std::size_t kept_send_buffer = 64 * 1024;
// Limits the body of a refused upgrade answer; a larger one fails the parse and becomes the
// refusal's failure text.
constexpr std::size_t max_upgrade_answer = 1024 * 1024;
// The status code of our close frame, sent big-endian as bytes 0x03 0xE8.
constexpr std::uint16_t normal_closure = 1000;

std::string accept_key_for(const std::string& key) {
    // The server must answer with the SHA-1 of our key joined with this fixed text,
    // base64-encoded, in Sec-WebSocket-Accept; open compares against it.
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest;
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return core::base64_encode(digest);
}

// XOR with the key, repeating from `offset` into it; sixteen bytes at a
// time, as one SSE register holds.
void mask_into(std::uint8_t* out, const std::uint8_t* in, std::size_t n, const std::array<std::uint8_t, 4>& key,
               std::size_t offset) {
    using Block = std::uint8_t __attribute__((vector_size(16)));
    // Sixteen bytes of the key, starting at key[offset % 4]: with offset 3 the pattern is k3 k0 k1
    // k2 k3 k0 and so on.
    std::array<std::uint8_t, sizeof(Block)> pattern;
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = key[(offset + i) % 4];
    Block block_key;
    std::memcpy(&block_key, pattern.data(), sizeof block_key);
    std::size_t i = 0;
    for (; i + sizeof(Block) <= n; i += sizeof(Block)) {
        Block block;
        std::memcpy(&block, in + i, sizeof block);
        block ^= block_key;
        std::memcpy(out + i, &block, sizeof block);
    }
    // The tail indexes the same 16-byte pattern by i, whose period of 4 continues the blocks'
    // masking without a break.
    for (; i < n; ++i) out[i] = in[i] ^ pattern[i % pattern.size()];
}

std::string text_of(const http::response<http::string_body>& response, http::field field) {
    return std::string(response[field]);
}

}  // namespace

// The input buffer starts at input_size; fill grows it when a single request needs more.
WebSocket::WebSocket(std::unique_ptr<Wire> wire) : wire_(std::move(wire)), in_(input_size) {}

asio::awaitable<std::expected<WebSocket, UpgradeRefusal>> WebSocket::open(std::unique_ptr<Wire> wire,
                                                                          UpgradeRequest upgrade) {
    // A fresh random 16-byte nonce, base64-encoded, is the handshake key that the server's accept
    // value must match.
    std::array<std::uint8_t, 16> nonce;
    RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    const std::string key = core::base64_encode(nonce);
    http::request<http::empty_body> request{http::verb::get, upgrade.target, 11};
    request.set(http::field::host, upgrade.host);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, key);
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::sec_websocket_protocol, upgrade.subprotocol);
    request.set(http::field::user_agent, "holvex");
    // With an empty authorization no header is sent at all, not an empty one.
    if (!upgrade.authorization.empty()) request.set(http::field::authorization, upgrade.authorization);
    std::ostringstream text;
    text << request;
    const std::string bytes = std::move(text).str();

    // The answer is parsed from the WebSocket's own buffer, so any frames that arrive right behind
    // the answer stay buffered for next_frame.
    WebSocket ws(std::move(wire));
    // Status 0 with empty reason and body marks a failure before any answer; only the last field
    // holds text.
    auto refused = [](std::string failure) { return std::unexpected(UpgradeRefusal{0, "", "", std::move(failure)}); };
    if (auto ec = co_await ws.wire_->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}))
        co_return refused(ec.message());

    http::response_parser<http::string_body> parser;
    parser.body_limit(max_upgrade_answer);
    while (!parser.is_done()) {
        if (ws.buffered() == 0) {
            auto filled = co_await ws.fill(1);
            // Some answers end only when the connection closes; the parser is then told of the end
            // instead of this counting as a failure.
            if (!filled && parser.need_eof()) {
                boost::system::error_code ec;
                parser.put_eof(ec);
                if (ec) co_return refused(ec.message());
                break;
            }
            if (!filled) co_return refused(filled.error().message());
        }
        boost::system::error_code ec;
        // The parser consumes only what it can use; advancing in_begin_ by that amount leaves any
        // frame bytes after the answer in place.
        const std::size_t used = parser.put(asio::buffer(ws.in_.data() + ws.in_begin_, ws.buffered()), ec);
        ws.in_begin_ += used;
        if (ec == http::error::need_more) {
            // The parser wants a piece longer than what it was given: gather.
            auto filled = co_await ws.fill(ws.buffered() + 1);
            if (!filled) co_return refused(filled.error().message());
            continue;
        }
        if (ec) co_return refused(ec.message());
    }
    auto response = parser.release();
    // Any status other than 101 returns the status, reason and body, which carry the cluster's
    // message for PortForward::open.
    if (response.result() != http::status::switching_protocols)
        co_return std::unexpected(
            UpgradeRefusal{response.result_int(), std::string(response.reason()), std::move(response.body()), ""});
    if (text_of(response, http::field::sec_websocket_accept) != accept_key_for(key))
        co_return refused("the server's answer does not accept our WebSocket key");
    // Empty when the server named no subprotocol.
    ws.subprotocol_ = text_of(response, http::field::sec_websocket_protocol);
    co_return std::move(ws);
}

// Until `at_least` bytes are buffered; the end of the connection is an error here.
asio::awaitable<Status> WebSocket::fill(std::size_t at_least) {
    // When everything is consumed, both indices reset, so the buffer is reused from its start.
    if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
    // wait_readable frees the buffer while idle; this recreates it.
    if (in_.empty()) in_.resize(input_size);
    // Compacts only when the space after in_begin_ is short. Example: a 256 KiB buffer, in_begin_
    // at 250 KiB, 100 bytes buffered and fill(8192): the 100 bytes move to the front, leaving
    // room.
    if (in_.size() - in_begin_ < at_least) {
        std::memmove(in_.data(), in_.data() + in_begin_, buffered());
        in_end_ -= in_begin_;
        in_begin_ = 0;
        if (in_.size() < at_least) in_.resize(at_least);
    }
    while (buffered() < at_least) {
        auto [ec, n] = co_await wire_->read_some(std::span(in_).subspan(in_end_));
        if (ec) co_return fail(ec.message());
        // A read of 0 bytes is the peer's end, which here is always an error because the close
        // handshake never came.
        if (n == 0) co_return fail("the server ended the connection without closing the WebSocket");
        in_end_ += n;
    }
    co_return Status{};
}

asio::awaitable<Result<WebSocket::Frame>> WebSocket::next_frame() {
    HOLVEX_CO_TRY_VOID(co_await fill(2));
    const std::uint8_t* p = in_.data() + in_begin_;
    // Byte 0 holds FIN (0x80) and the opcode (low four bits); byte 1 holds the 7-bit length.
    // Example: 0x82 0x05 is a final binary frame of 5 bytes.
    Frame frame{static_cast<std::uint8_t>(p[0] & 0x0F), (p[0] & 0x80) != 0, static_cast<std::uint64_t>(p[1] & 0x7F)};
    // Reserved bits may only be set by a negotiated extension, and none is negotiated.
    if ((p[0] & 0x70) != 0) co_return fail("the server used a WebSocket extension that was not agreed");
    // Frames from a server must be unmasked, so no mask key follows the length.
    if ((p[1] & 0x80) != 0) co_return fail("the server masked a WebSocket frame");
    const std::size_t length_bytes = frame.size == 126 ? 2 : frame.size == 127 ? 8 : 0;
    HOLVEX_CO_TRY_VOID(co_await fill(2 + length_bytes));
    p = in_.data() + in_begin_;
    if (length_bytes > 0) {
        frame.size = 0;
        // The extended length is big-endian: 0x7E 0x01 0x00 gives 256, and 127 takes eight bytes
        // instead of two.
        for (std::size_t i = 0; i < length_bytes; ++i) frame.size = frame.size << 8 | p[2 + i];
    }
    // Only the header is consumed; the payload stays for read_some or answer_control.
    in_begin_ += 2 + length_bytes;
    const bool control = (frame.opcode & 0x08) != 0;
    // Control frames must be unfragmented and at most 125 bytes, which keeps answer_control's fill
    // small.
    if (control && (!frame.fin || frame.size > 125))
        co_return fail("the server sent a malformed WebSocket control frame");
    if (!control && frame.opcode != continuation && frame.opcode != text && frame.opcode != binary)
        co_return fail(fmt::format("the server sent an unknown WebSocket opcode {}", frame.opcode));
    co_return frame;
}

// A control frame, its payload buffered: a ping is answered, a close noted and answered.
asio::awaitable<Status> WebSocket::answer_control(const Frame& frame) {
    const auto size = static_cast<std::size_t>(frame.size);
    HOLVEX_CO_TRY_VOID(co_await fill(size));
    const core::ByteView payload(in_.data() + in_begin_, size);
    in_begin_ += size;
    // Control answers go through control_out_, so they never overwrite data_out_, the buffer of
    // data frames.
    if (frame.opcode == ping) co_return co_await send(pong, {}, payload, control_out_);
    if (frame.opcode != close_frame) co_return Status{};
    // Once set, next_message returns false and read_some ends the current message.
    close_received_ = true;
    if (!close_sent_) {
        close_sent_ = true;
        // Its status code back, as the protocol asks.
        HOLVEX_CO_TRY_VOID(co_await send(close_frame, {}, payload.first(std::min<std::size_t>(size, 2)), control_out_));
    }
    // After both close frames have crossed, the connection carries nothing more.
    co_await wire_->shutdown();
    co_return Status{};
}

// Returns true with a data message begun and its first frame's header read, or false once the
// server has closed; control frames met on the way are answered.
asio::awaitable<Result<bool>> WebSocket::next_message() {
    for (;;) {
        if (close_received_) co_return false;
        // What is left of the message before this one.
        while (in_message_) {
            std::array<std::uint8_t, 4096> skipped;
            HOLVEX_CO_TRY(const std::size_t n, co_await read_some(skipped));
            if (n == 0) break;
        }
        if (close_received_) co_return false;
        HOLVEX_CO_TRY(const Frame frame, co_await next_frame());
        if ((frame.opcode & 0x08) != 0) {
            HOLVEX_CO_TRY_VOID(co_await answer_control(frame));
            continue;
        }
        // A continuation frame is only valid inside a message whose first frame has come.
        if (frame.opcode == continuation) co_return fail("the server continued a WebSocket message it had not begun");
        in_message_ = true;
        frame_left_ = frame.size;
        frame_fin_ = frame.fin;
        co_return true;
    }
}

// True when the whole frame header, extended length included, is buffered.
bool WebSocket::header_buffered() const {
    if (buffered() < 2) return false;
    const std::uint8_t size = in_[in_begin_ + 1] & 0x7F;
    return buffered() >= 2 + (size == 126 ? 2u : size == 127 ? 8u : 0u);
}

// True when a read can return without waiting: payload of the current frame is buffered, or a
// frame header plus at least one byte after it, or the header of an empty frame.
bool WebSocket::ready() const {
    if (in_message_ && frame_left_ > 0) return buffered() > 0;
    if (!header_buffered()) return false;
    const std::uint8_t size = in_[in_begin_ + 1] & 0x7F;
    return size == 0 || buffered() > 2 + (size == 126 ? 2u : size == 127 ? 8u : 0u);
}

asio::awaitable<void> WebSocket::wait_readable() {
    if (buffered() > 0) co_return;
    // An idle stream holds no input buffer; fill recreates it once data comes.
    in_ = core::RawBytes();
    in_begin_ = in_end_ = 0;
    co_await wire_->wait_readable();
}

// As much of the message as is here, across its frames; waits only when
// nothing is, and then reads straight into the caller's buffer.
asio::awaitable<Result<std::size_t>> WebSocket::read_some(std::span<std::uint8_t> buffer) {
    std::size_t total = 0;
    // Returns 0 when no message is open, which next_message and callers read as its end.
    while (in_message_ && total < buffer.size()) {
        if (frame_left_ > 0) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(frame_left_, buffer.size() - total));
            std::size_t n = std::min(wanted, buffered());
            if (n > 0) {
                std::memcpy(buffer.data() + total, in_.data() + in_begin_, n);
                in_begin_ += n;
            } else if (total > 0) {
                break;
            } else {
                // Nothing is buffered, so the read goes straight into the caller's buffer, capped
                // at the frame's remaining bytes so that the next header never lands there.
                auto [ec, got] = co_await wire_->read_some(buffer.first(wanted));
                if (ec) co_return fail(ec.message());
                if (got == 0) co_return fail("the server ended the connection without closing the WebSocket");
                n = got;
            }
            frame_left_ -= n;
            total += n;
            continue;
        }
        // The last frame is drained, so the message is over and the next read gives 0.
        if (frame_fin_) {
            in_message_ = false;
            break;
        }
        // Waiting for the next frame's header would delay bytes already copied, so those are
        // returned first.
        if (total > 0 && !header_buffered()) break;
        HOLVEX_CO_TRY(const Frame frame, co_await next_frame());
        if ((frame.opcode & 0x08) != 0) {
            HOLVEX_CO_TRY_VOID(co_await answer_control(frame));
            // A close inside a message ends it, so this read returns what it has and the next
            // gives 0.
            if (close_received_) in_message_ = false;
            continue;
        }
        if (frame.opcode != continuation) co_return fail("the server began a WebSocket message inside another");
        frame_left_ = frame.size;
        frame_fin_ = frame.fin;
    }
    co_return total;
}

// head and body go out as one binary frame, masked straight into data_out_ with no join first.
asio::awaitable<Status> WebSocket::write(core::ByteView head, core::ByteView body) {
    co_return co_await send(binary, head, body, data_out_);
}

void WebSocket::release_send_buffers() {
    // Shrinks data_out_ and the wire's send buffers to kept_send_buffer, so a quiet stream keeps
    // only room for small frames.
    core::give_back_beyond(data_out_, kept_send_buffer);
    wire_->release_send_buffers(kept_send_buffer);
}

asio::awaitable<Status> WebSocket::close() {
    // The close frame is sent at most once, whether this or answer_control sends it first.
    if (close_sent_) co_return Status{};
    close_sent_ = true;
    const std::array<std::uint8_t, 2> code{normal_closure >> 8, normal_closure & 0xFF};
    co_return co_await send(close_frame, {}, code, control_out_);
}

// One whole frame, masked with a fresh key, in one write.
asio::awaitable<Status> WebSocket::send(std::uint8_t opcode, core::ByteView head, core::ByteView body,
                                        core::RawBytes& out) {
    const std::uint64_t size = head.size() + body.size();
    out.clear();
    // FIN is always set: every message goes out as a single frame.
    out.push_back(static_cast<std::uint8_t>(0x80 | opcode));
    if (size < 126) {
        // 0x80 in the length byte marks the frame as masked. Example: 300 bytes give 0xFE 0x01
        // 0x2C, lengths over 0xFFFF take 0xFF and eight big-endian bytes.
        out.push_back(static_cast<std::uint8_t>(0x80 | size));
    } else if (size <= 0xFFFF) {
        out.insert(out.end(), {0x80 | 126, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    } else {
        out.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    // Mask keys are drawn from RAND_bytes in batches and taken four bytes at a time, so not every
    // frame calls into OpenSSL.
    if (mask_keys_at_ == mask_keys_.size()) {
        RAND_bytes(mask_keys_.data(), static_cast<int>(mask_keys_.size()));
        mask_keys_at_ = 0;
    }
    std::array<std::uint8_t, 4> key;
    std::memcpy(key.data(), mask_keys_.data() + mask_keys_at_, key.size());
    mask_keys_at_ += key.size();
    out.insert(out.end(), key.begin(), key.end());
    const std::size_t at = out.size();
    out.resize(at + size);
    mask_into(out.data() + at, head.data(), head.size(), key, 0);
    // The body's mask continues where the head stopped: with a 3-byte head it starts at key[3].
    mask_into(out.data() + at + head.size(), body.data(), body.size(), key, head.size());
    if (auto ec = co_await wire_->write(out)) co_return fail(ec.message());
    co_return Status{};
}

}  // namespace holvex::kube
