// The transport layer of a session: identification, packets, key exchange,
// rekeying, keepalives and the dispatch of every received message.

// g++ 12 reports coroutine frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "core/run_on_strand.hpp"
#include "ssh/messages.hpp"
#include "ssh/session_core.hpp"

namespace holvex::ssh {
namespace asio = boost::asio;

namespace {

constexpr std::size_t max_identification_line = 255;
constexpr std::size_t max_line_before_identification = 1024;
constexpr int max_lines_before_identification = 256;
// Above this many queued output bytes (out_ plus held payloads), wait_output_room makes callers
// wait.
constexpr std::size_t output_high_water = 256 * 1024;
// Output no larger than this is tried straight away from seal, without the writing loop.
constexpr std::size_t immediate_write_limit = 4096;

}  // namespace

// The maintenance timer is bound to the strand, so maintain's wake-ups are serialized with every
// other strand task.
SessionCore::SessionCore(const asio::any_io_executor& ex, std::unique_ptr<core::ByteStream> stream,
                         std::shared_ptr<const ClientConfig> config, HostKeyCheck check)
    : strand_(core::strand_of(ex)),
      stream_(std::move(stream)),
      config_(std::move(config)),
      check_(std::move(check)),
      maintenance_timer_(strand_) {}

SessionCore::~SessionCore() = default;

// The last holder may go on any thread, so close is posted to the strand. The lambda's copy of
// core keeps SessionCore alive until close has run.
SessionUse::~SessionUse() {
    asio::post(core->strand(), [core = core] {
        core->close(core::Error("session closed by the client"), DisconnectReason::by_application);
    });
}

// Called from other threads. Each getter reads a copy that close, exchange_identification or
// on_newkeys updates under shared_mutex_.
Negotiated SessionCore::algorithms() const {
    std::lock_guard lock(shared_mutex_);
    return shared_algorithms_;
}
std::optional<core::Error> SessionCore::reason() const {
    std::lock_guard lock(shared_mutex_);
    return shared_reason_;
}
std::string SessionCore::server_identification() const {
    std::lock_guard lock(shared_mutex_);
    return shared_server_id_;
}

asio::awaitable<std::expected<void, ConnectError>> SessionCore::start() {
    client_id_ = config_->identification;
    // All three clocks start now, so neither a keepalive check nor a rekey by time fires at once.
    last_receive_ = last_keepalive_ = kex_time_ = Clock::now();
    // maintain starts before identification, so a silent server is given up on even during the
    // identification exchange.
    asio::co_spawn(strand_, maintain(shared_from_this()), asio::detached);
    auto identified = co_await exchange_identification();
    if (!identified) {
        close(identified.error(), DisconnectReason::protocol_error);
        co_return std::unexpected(connect_error());
    }
    // Receiving the identification counts as receipt, so the pre-authentication silence timeout
    // counts from it.
    last_receive_ = Clock::now();
    // KEXINIT is sealed before run starts, so it is our first packet. It also gates other output
    // until our NEWKEYS.
    send_kexinit();
    // run is spawned only after identification, because read_identification and run share reader_
    // and the stream.
    asio::co_spawn(strand_, run(shared_from_this()), asio::detached);
    while (!kex_done_ && !closed_) co_await state_signal_.wait();
    // on_newkeys sets kex_done_. A close during the exchange ends the wait instead.
    if (closed_) co_return std::unexpected(connect_error());

    // The service request goes out under the new keys. dispatch queues its answer in auth_inbox_.
    send(WireWriter(Message::service_request).string("ssh-userauth").bytes());
    while (auth_inbox_.empty() && !closed_) co_await state_signal_.wait();
    if (auth_inbox_.empty()) co_return std::unexpected(connect_error());
    Bytes reply = std::move(auth_inbox_.front());
    auth_inbox_.pop_front();
    // Anything other than SERVICE_ACCEPT first in the inbox, such as a userauth message, means the
    // service was not granted.
    if (Message(reply[0]) != Message::service_accept) {
        close(core::Error("the server did not accept the user authentication service"),
              DisconnectReason::protocol_error);
        co_return std::unexpected(connect_error());
    }
    co_return std::expected<void, ConnectError>{};
}

// The flag lets close tell a connection dropped before the first key exchange finished apart from
// a protocol failure.
core::Error SessionCore::stream_failure(core::Error error) {
    stream_failed_ = true;
    return error;
}

ConnectError SessionCore::connect_error() const {
    return ConnectError{close_error(), dropped_by_server_};
}

asio::awaitable<core::Status> SessionCore::exchange_identification() {
    // Our identification goes out with CR LF before anything is read.
    const std::string line = client_id_ + "\r\n";
    auto writing = stream_->write(as_bytes(line));
    if (auto written = co_await std::move(writing); !written)
        co_return std::unexpected(stream_failure(std::move(written).error()));
    HOLVEX_CO_TRY_VOID(co_await read_identification());
    // Published for server_identification() on other threads.
    std::lock_guard lock(shared_mutex_);
    shared_server_id_ = server_id_;
    co_return core::Status{};
}

asio::awaitable<core::Status> SessionCore::read_identification() {
    for (int lines = 0;;) {
        // Lines are taken from reader_'s buffer, so any bytes after the identification line stay
        // there for the first packet.
        auto buffered = as_text(reader_.buffered());
        auto eol = buffered.find('\n');
        if (eol != std::string_view::npos) {
            std::string line(buffered.substr(0, eol));
            reader_.consume(eol + 1);
            // A trailing CR is dropped, so lines ending in LF alone are accepted too.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with("SSH-")) {
                // The limit counts the CR LF. A 253-character line gives 255 and passes; a
                // 254-character line gives 256 and is refused.
                if (line.size() + 2 > max_identification_line) co_return core::fail("server identification too long");
                // SSH-1.99 announces a server that also speaks version 2.
                if (!line.starts_with("SSH-2.0-") && !line.starts_with("SSH-1.99-"))
                    co_return core::fail("unsupported protocol version: " + line);
                server_id_ = line;
                co_return core::Status{};
            }
            // Counts only the lines before the identification; the 257th such line fails.
            if (++lines > max_lines_before_identification)
                co_return core::fail("too many lines before the server identification");
            continue;
        }
        // With no newline in the buffer, more than 1024 bytes means a line that is too long.
        if (buffered.size() > max_line_before_identification)
            co_return core::fail("server identification line too long");
        auto space = reader_.space();
        auto n = co_await stream_->read_some(space);
        if (!n) co_return std::unexpected(stream_failure(std::move(n).error()));
        // A read of zero bytes is the end of the stream.
        if (*n == 0)
            co_return std::unexpected(
                stream_failure(core::Error("connection closed before the server identification")));
        reader_.commit(*n);
    }
}

// A packet already buffered is returned without reading. Otherwise one read_some is committed and
// parsing is tried again. The returned view stays valid only until the next space() or next()
// call.
asio::awaitable<core::Result<ByteView>> SessionCore::read_packet() {
    for (;;) {
        HOLVEX_CO_TRY(auto packet, reader_.next());
        if (packet) co_return *packet;
        auto space = reader_.space();
        auto n = co_await stream_->read_some(space);
        if (!n) co_return std::unexpected(stream_failure(std::move(n).error()));
        if (*n == 0) co_return std::unexpected(stream_failure(core::Error("connection closed by the server")));
        reader_.commit(*n);
    }
}

// After identification, run is the only reader of the stream. Its shared_ptr parameter keeps the
// core alive while it runs.
asio::awaitable<void> SessionCore::run(std::shared_ptr<SessionCore>) {
    // A throwing host-key callback or stream must end the session, not the io_context.
    try {
        while (!closed_) {
            auto packet = co_await read_packet();
            // If another strand task closed the session during the read, the loop ends without
            // reporting the read's outcome.
            if (closed_) break;
            if (!packet) {
                close(packet.error(), DisconnectReason::protocol_error);
                break;
            }
            auto status = co_await dispatch(*packet);
            // A handler may close the session itself and still return an error. The check keeps
            // the first reason.
            if (!status && !closed_) close(status.error(), DisconnectReason::protocol_error);
            // Checked after every packet, so incoming volume alone can start a rekey.
            maybe_rekey();
        }
    } catch (const std::exception& e) {
        close(core::Error(e.what()), DisconnectReason::protocol_error);
    }
}

void SessionCore::send(ByteView head, ByteView body) {
    // Nothing is sent after close, and an empty payload has no type byte.
    if (closed_ || head.empty()) return;
    const std::uint8_t type = head[0];
    // While our key exchange runs, only transport-generic and key exchange messages go out. Other
    // payloads are copied whole, head and body joined, and sent in order after our NEWKEYS.
    if (out_gated_ && !transport_generic(type) && !kex_message(type)) {
        Bytes held(head.begin(), head.end());
        held.insert(held.end(), body.begin(), body.end());
        // Held bytes count with out_ for wait_output_room and the reply limit.
        held_bytes_ += held.size();
        held_.push_back(std::move(held));
        return;
    }
    seal(head, body);
}

void SessionCore::seal(ByteView head, ByteView body) {
    // Encrypts the packet and appends it to out_. A failure here ends the session.
    if (auto status = writer_.write(head, body, out_); !status) {
        close(status.error(), DisconnectReason::by_application);
        return;
    }
    // The bytes either leave at once or are left to the writing loop, which is started unless it
    // already runs and will pick them up.
    if (!writer_running_ && !write_at_once()) {
        writer_running_ = true;
        asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
    }
    // Sent volume can trigger a rekey. send_kexinit sets kex_phase_ before it seals, so this call
    // returns at once for the KEXINIT's own seal.
    maybe_rekey();
}

// A short message with nothing queued before it goes out from here, sparing
// the round through the writing loop; bulk data is left to the loop, which
// sends it in large writes. True when nothing is left to write.
bool SessionCore::write_at_once() {
    // Bulk data is left to the loop: for example, 5000 queued bytes exceed 4096. Nothing is
    // written once the stream is closed.
    if (out_.size() > immediate_write_limit || stream_closed_) return false;
    auto written = stream_->write_now(out_);
    // An error is met again, and reported, by the writing loop.
    if (!written || *written == 0) return false;
    if (*written == out_.size()) {
        out_.clear();
        return true;
    }
    // A partial write leaves the rest at the front of out_ for the loop.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(*written));
    return false;
}

core::Status SessionCore::send_reply(ByteView payload) {
    // Replies go out without waiting for room: a server that keeps asking but
    // does not read them would otherwise grow the queue without end.
    if (out_.size() + held_bytes_ > config_->reply_queue_limit)
        return core::fail("the server does not read the replies to its requests");
    send(payload);
    return {};
}

asio::awaitable<void> SessionCore::write_loop(std::shared_ptr<SessionCore>) {
    while (!out_.empty() && !stream_closed_) {
        // Swapping lets seal keep appending to out_ while writing_ is in flight. The loop runs
        // until out_ is empty after a write.
        std::swap(out_, writing_);
        core::Status status;
        try {
            status = co_await stream_->write(writing_);
        } catch (const std::exception& e) {
            status = core::fail(e.what());
        }
        writing_.clear();
        // Wakes wait_output_room waiters after every write.
        out_signal_.notify();
        if (!status) {
            // On failure, queued output is dropped and the session closes. Any DISCONNECT that
            // close queues gets one more try, and then the loop ends.
            out_.clear();
            close(stream_failure(status.error().context("connection lost")), DisconnectReason::by_application);
        }
    }
    writer_running_ = false;
    // When the session closed while the loop ran, close left the stream to the loop, so the last
    // queued bytes, such as DISCONNECT, go out before the stream is closed.
    if (closed_ && !stream_closed_) {
        stream_closed_ = true;
        co_await stream_->close();
    }
}

asio::awaitable<void> SessionCore::wait_output_room() {
    while (out_.size() + held_bytes_ > output_high_water && !closed_) co_await out_signal_.wait();
}

void SessionCore::close(core::Error reason, DisconnectReason why) {
    // Only the first reason counts; later calls do nothing.
    if (closed_) return;
    // A DISCONNECT is queued only when the stream is open and the writer already encrypts.
    if (!stream_closed_ && writer_.encrypted())
        seal(WireWriter(Message::disconnect).uint32(why).string(reason.display()).string("").bytes());
    closed_ = true;
    closed_flag = true;
    // A stream failure before the first key exchange finished counts as dropped by the server,
    // which connect_error reports.
    dropped_by_server_ = stream_failed_ && !kex_done_;
    error_ = reason;
    {
        std::lock_guard lock(shared_mutex_);
        shared_reason_ = reason;
    }
    // Held payloads would never be sent, so they are discarded.
    held_.clear();
    held_bytes_ = 0;
    // Every channel is marked closed and woken. A channel still opening also gets the reason as
    // its error.
    for (auto& [id, ch] : channels_) {
        if (ch->phase == ChannelState::Phase::opening) ch->error = reason;
        ch->phase = ChannelState::Phase::closed;
        ch->signal.notify();
    }
    channels_.clear();
    // Wakes start, the auth waits, the output waits and maintain's timer.
    state_signal_.notify();
    out_signal_.notify();
    maintenance_timer_.cancel();
    // If the writing loop runs, it closes the stream after its last write; otherwise the stream is
    // closed here.
    if (!writer_running_ && !stream_closed_) {
        stream_closed_ = true;
        asio::co_spawn(strand_, close_stream(shared_from_this()), asio::detached);
    }
}

asio::awaitable<void> SessionCore::close_stream(std::shared_ptr<SessionCore>) {
    co_await stream_->close();
}

// A coroutine form of close, so that disconnect can run it through run_on_strand.
asio::awaitable<void> SessionCore::close_async(core::Error reason) {
    close(std::move(reason), DisconnectReason::by_application);
    co_return;
}

// Key exchange.

void SessionCore::send_kexinit() {
    client_kexinit_fields_ = client_kexinit(config_->preferred, first_kex_);
    // The encoded KEXINIT is kept for the exchange hash.
    client_kexinit_ = client_kexinit_fields_.encode();
    // Output is gated and the phase set before sealing. Sealing calls maybe_rekey, which must then
    // see a key exchange running.
    out_gated_ = true;
    kex_phase_ = KexPhase::kexinit_sent;
    seal(client_kexinit_);
}

void SessionCore::maybe_rekey() {
    // Rekeying starts only after the first exchange and between exchanges. Any one of the three
    // limits starts it.
    if (kex_phase_ != KexPhase::idle || first_kex_ || closed_) return;
    if (writer_.bytes_since_keys() >= config_->rekey_after_bytes_sent ||
        reader_.bytes_since_keys() >= config_->rekey_after_bytes_received ||
        Clock::now() - kex_time_ >= config_->rekey_after_time)
        send_kexinit();
}

core::Status SessionCore::on_kexinit(ByteView payload) {
    // Only one server KEXINIT is allowed per exchange; on_newkeys clears the flag.
    if (server_kexinit_seen_) return core::fail("unexpected KEXINIT during key exchange");
    server_kexinit_seen_ = true;
    // The raw payload is kept for the exchange hash.
    server_kexinit_.assign(payload.begin(), payload.end());
    HOLVEX_TRY(auto server, KexInit::parse(payload));
    // For a rekey started by the server, we send our own KEXINIT before negotiating against the
    // server's.
    if (kex_phase_ == KexPhase::idle) send_kexinit();
    HOLVEX_TRY(pending_, negotiate(client_kexinit_fields_, server));
    if (first_kex_) {
        strict_kex_ = pending_.strict_kex;
        // Under strict key exchange, the server's KEXINIT must have been the first packet
        // received, with sequence number 0.
        if (strict_kex_ && reader_.last_sequence() != 0)
            return core::fail("strict key exchange: KEXINIT was not the first packet");
    }
    // When negotiation says the server's guessed packet is to be ignored, dispatch drops the next
    // key exchange method message.
    skip_guess_ = pending_.ignore_guessed_packet;
    HOLVEX_TRY(kex_, KeyExchange::create(pending_.kex));
    // Our init message for the negotiated method follows at once.
    seal(kex_->init_message());
    kex_phase_ = KexPhase::awaiting_reply;
    return {};
}

asio::awaitable<core::Status> SessionCore::on_kex_reply(ByteView payload) {
    if (kex_phase_ != KexPhase::awaiting_reply) co_return core::fail("unexpected key exchange reply");
    // The reply carries the host key blob, then the method's own fields (read by finish), then the
    // signature.
    WireReader r(payload.subspan(1));
    HOLVEX_CO_TRY(auto host_key_blob, r.string());
    HOLVEX_CO_TRY(auto secret, kex_->finish(r));
    HOLVEX_CO_TRY(auto signature, r.string());

    const HashKind hash = kex_->hash();
    // The exchange hash covers both identification lines without CR LF, both KEXINIT payloads, the
    // host key blob, the method's values and the shared secret.
    Bytes h = Digest(hash)
                  .update(WireWriter()
                              .string(client_id_)
                              .string(server_id_)
                              .string(ByteView(client_kexinit_))
                              .string(ByteView(server_kexinit_))
                              .string(host_key_blob)
                              .raw(secret.hashed_values)
                              .raw(secret.shared_secret)
                              .bytes())
                  .finish();
    // The signature is checked before check_ sees the key, so the callback is asked only about a
    // key that signed this exchange.
    HOLVEX_CO_TRY_VOID(verify_host_signature(pending_.host_key, host_key_blob, signature, h));
    HOLVEX_CO_TRY(auto host_key, parse_host_key(host_key_blob));
    if (check_) {
        auto accepted = co_await check_(host_key);
        if (!accepted) {
            // The session closes with the callback's reason. The OK status keeps run from
            // replacing that reason.
            close(accepted.error(), DisconnectReason::host_key_not_verifiable);
            co_return core::Status{};
        }
    }
    // The hash of the first exchange stays the session identifier across rekeys.
    if (session_id_.empty()) session_id_ = h;

    // Derives one direction's IV, cipher key and integrity key, each with its own letter, from the
    // shared secret, the hash and the session identifier.
    auto direction = [&](const std::string& cipher, const std::string& mac, char iv, char key,
                         char integrity) -> core::Result<DirectionKeys> {
        HOLVEX_TRY(auto sizes, cipher_sizes(cipher, mac));
        auto derive = [&](char letter, std::size_t size) {
            return derive_key(hash, secret.shared_secret, h, letter, session_id_, size);
        };
        return DirectionKeys{cipher, mac, derive(iv, sizes.iv), derive(key, sizes.key),
                             derive(integrity, sizes.mac_key)};
    };
    // A, C and E give the client-to-server IV, key and integrity key; B, D and F give the
    // server-to-client ones.
    HOLVEX_CO_TRY(auto out_keys, direction(pending_.cipher_c2s, pending_.mac_c2s, 'A', 'C', 'E'));
    HOLVEX_CO_TRY(pending_in_, direction(pending_.cipher_s2c, pending_.mac_s2c, 'B', 'D', 'F'));
    // The shared secret is wiped once all six keys are derived.
    OPENSSL_cleanse(secret.shared_secret.data(), secret.shared_secret.size());

    // NEWKEYS is sealed under the old keys, and the writer switches after it, so every later
    // packet uses the new keys.
    seal(WireWriter(Message::newkeys).bytes());
    HOLVEX_CO_TRY_VOID(writer_.set_keys(out_keys, pending_.compression_c2s, authenticated_));
    // Strict key exchange restarts the sequence numbers after each NEWKEYS.
    if (strict_kex_) writer_.reset_sequence();
    out_gated_ = false;
    // Held payloads go out in their original order under the new keys.
    while (!held_.empty() && !closed_) {
        Bytes held = std::move(held_.front());
        held_.pop_front();
        seal(held);
    }
    held_bytes_ = 0;
    out_signal_.notify();
    // The inbound keys wait in pending_in_ until the server's NEWKEYS arrives.
    kex_phase_ = KexPhase::awaiting_newkeys;
    co_return core::Status{};
}

core::Status SessionCore::on_newkeys() {
    if (kex_phase_ != KexPhase::awaiting_newkeys) return core::fail("unexpected NEWKEYS");
    // The reader switches only now, because the server's packets up to its NEWKEYS use the old
    // keys.
    HOLVEX_TRY_VOID(reader_.set_keys(pending_in_, pending_.compression_s2c, authenticated_));
    if (strict_kex_) reader_.reset_sequence();
    pending_in_ = {};
    kex_.reset();
    kex_phase_ = KexPhase::idle;
    // Clearing the flag lets the next KEXINIT from the server be accepted.
    server_kexinit_seen_ = false;
    first_kex_ = false;
    // Wakes start, which waits for the first exchange to finish.
    kex_done_ = true;
    kex_time_ = Clock::now();
    {
        std::lock_guard lock(shared_mutex_);
        shared_algorithms_ = pending_;
    }
    state_signal_.notify();
    return {};
}

// Dispatch.

asio::awaitable<core::Status> SessionCore::dispatch(ByteView payload) {
    const std::uint8_t type = payload[0];
    if (config_->on_received) config_->on_received(payload);
    last_receive_ = Clock::now();
    // Any packet shows the server is alive and resets the count of unanswered keepalives.
    unanswered_keepalives_ = 0;
    // Drops exactly one key exchange method message after a wrong guess.
    if (skip_guess_ && kex_method_message(type)) {
        skip_guess_ = false;
        co_return core::Status{};
    }
    const bool in_kex = server_kexinit_seen_;
    // During the first exchange only key exchange messages and DISCONNECT pass. Without strict
    // mode, transport-generic messages such as IGNORE pass too.
    if (first_kex_ && !kex_message(type) && Message(type) != Message::disconnect &&
        (strict_kex_ || !transport_generic(type)))
        co_return core::fail(fmt::format("unexpected message {} during the first key exchange", type));
    // In a later exchange, once the server's KEXINIT has arrived, transport-generic messages are
    // still allowed.
    if (in_kex && !kex_message(type) && !transport_generic(type))
        co_return core::fail(fmt::format("unexpected message {} during key exchange", type));
    WireReader r(payload.subspan(1));
    switch (Message(type)) {
        case Message::disconnect: {
            // Missing fields are tolerated: an absent reason code shows as 0, and an empty or
            // absent description as "no reason given".
            auto code = r.uint32();
            auto description = r.text();
            std::string text = description && !description->empty() ? *description : "no reason given";
            close(core::Error(fmt::format("disconnected by the server: {} (reason {})", text, code ? *code : 0)),
                  DisconnectReason::by_application);
            co_return core::Status{};
        }
        case Message::ignore:
        case Message::debug:
        case Message::unimplemented:
        case Message::ext_info: co_return core::Status{};
        case Message::kexinit: co_return on_kexinit(payload);
        case Message::kex_reply: co_return co_await on_kex_reply(payload);
        case Message::newkeys: co_return on_newkeys();
        case Message::global_request: co_return on_global_request(r);
        case Message::request_success:
        case Message::request_failure: co_return on_global_reply();
        case Message::service_accept:
            auth_inbox_.emplace_back(payload.begin(), payload.end());
            state_signal_.notify();
            co_return core::Status{};
        default: break;
    }
    // Key exchange messages not handled above are out of place.
    if (kex_message(type)) co_return core::fail(fmt::format("unexpected key exchange message {}", type));
    if (userauth_message(type)) {
        // Banners are not shown, and once authentication has succeeded nothing
        // is asked any more: neither is kept, so an endless stream costs nothing.
        if (Message(type) == Message::userauth_banner || authenticated_) co_return core::Status{};
        // Telling the reader and writer lets delayed compression start from this point.
        if (Message(type) == Message::userauth_success) {
            authenticated_ = true;
            reader_.authenticated();
            writer_.authenticated();
        }
        auth_inbox_.emplace_back(payload.begin(), payload.end());
        state_signal_.notify();
        co_return core::Status{};
    }
    if (channel_message(type)) co_return on_channel_message(Message(type), r);
    // Anything unknown is answered with UNIMPLEMENTED and its sequence number. This is a reply, so
    // it is subject to the queue limit.
    co_return send_reply(WireWriter(Message::unimplemented).uint32(reader_.last_sequence()).bytes());
}

core::Status SessionCore::on_global_request(WireReader& r) {
    auto name = r.text();
    auto want_reply = r.boolean();
    // Every global request from the server is refused, and a reply is sent only when one is asked
    // for.
    if (name && want_reply && *want_reply) return send_reply(WireWriter(Message::request_failure).bytes());
    return {};
}

core::Status SessionCore::on_global_reply() {
    // Replies are matched only by count: a reply with no keepalive outstanding is a protocol
    // error.
    if (pending_global_replies_ == 0) return core::fail("unexpected global request reply");
    --pending_global_replies_;
    return {};
}

// Keepalives and rekeying by time.

void SessionCore::send_keepalive() {
    // Asks for a reply. Any packet that arrives, success, failure or otherwise, resets
    // unanswered_keepalives_ in dispatch.
    send(WireWriter(Message::global_request).string("keepalive@openssh.com").boolean(true).bytes());
    ++pending_global_replies_;
    last_keepalive_ = Clock::now();
    ++unanswered_keepalives_;
}

// One timer serves both rekeying by time and keepalives: each round sleeps until the earlier of
// the two deadlines.
asio::awaitable<void> SessionCore::maintain(std::shared_ptr<SessionCore>) {
    const auto interval = std::chrono::duration_cast<Clock::duration>(config_->keepalive_interval);
    const auto rekey_after = std::chrono::duration_cast<Clock::duration>(config_->rekey_after_time);
    while (!closed_) {
        const auto start = Clock::now();
        auto next = kex_time_ + rekey_after;
        // After authentication, the next keepalive is due one interval after the later of the last
        // receipt and the last keepalive. Before it, the task wakes every interval to check for
        // silence.
        if (interval.count() > 0)
            next =
                std::min(next, authenticated_ ? std::max(last_receive_, last_keepalive_) + interval : start + interval);
        // A rekey already running, or a keepalive just sent, must not make this spin.
        if (next <= start) next = start + std::chrono::seconds(1);
        maintenance_timer_.expires_at(next);
        co_await maintenance_timer_.async_wait(core::use_tuple);
        if (closed_) break;
        const auto now = Clock::now();
        maybe_rekey();
        // Before authentication no keepalive request may be sent, but a server
        // silent for as long as the keepalives would have lasted is given up on
        // the same way.
        if (interval.count() > 0 && !authenticated_ && now - last_receive_ >= interval * (config_->keepalive_max + 1)) {
            close(core::Error("keepalive timeout: the server did not answer"), DisconnectReason::by_application);
            break;
        }
        // A keepalive is due only when nothing has arrived and none has been sent for a whole
        // interval.
        if (interval.count() > 0 && authenticated_ && now - last_receive_ >= interval &&
            now - last_keepalive_ >= interval) {
            // With keepalive_max 3, the fourth due keepalive closes the session instead, since the
            // three already sent went unanswered.
            if (unanswered_keepalives_ >= config_->keepalive_max) {
                close(core::Error("keepalive timeout: the server did not answer"), DisconnectReason::by_application);
                break;
            }
            send_keepalive();
        }
    }
}

}  // namespace holvex::ssh
