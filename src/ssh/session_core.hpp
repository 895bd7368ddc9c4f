#pragma once

// The state of one session, touched only on its strand. The transport task
// (run) reads and dispatches every packet; callers' operations are spawned
// onto the strand and wait for what the task delivers.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/byte_stream.hpp"
#include "core/run_on_strand.hpp"
#include "core/signal.hpp"
#include "ssh/auth.hpp"
#include "ssh/client_config.hpp"
#include "ssh/connect_error.hpp"
#include "ssh/host_key.hpp"
#include "ssh/kexinit.hpp"
#include "ssh/key_exchange.hpp"
#include "ssh/messages.hpp"
#include "ssh/packet_codec.hpp"

namespace holvex::ssh {

using Strand = core::Strand;
using Clock = std::chrono::steady_clock;

struct ChannelState {
    enum class Phase { opening, open, failed, closed } phase = Phase::opening;
    std::uint32_t local_id = 0, remote_id = 0;
    std::uint32_t local_window = 0;   // what the server may still send
    std::uint64_t remote_window = 0;  // what we may still send
    std::uint32_t remote_max_packet = 0;
    Bytes inbound;
    std::size_t inbound_begin = 0;
    std::uint32_t consumed = 0;  // read since the last window adjust
    bool eof_received = false, close_received = false, eof_sent = false, close_sent = false;
    std::optional<core::Error> error;
    core::Signal signal;
};

class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    SessionCore(const boost::asio::any_io_executor& ex, std::unique_ptr<core::ByteStream> stream,
                std::shared_ptr<const ClientConfig> config, HostKeyCheck check);
    ~SessionCore();

    const Strand& strand() const { return strand_; }

    // Transport.
    boost::asio::awaitable<std::expected<void, ConnectError>> start();
    void send(ByteView payload) { send(payload, {}); }
    // A payload in two parts, e.g. a CHANNEL_DATA header and the data, without joining them.
    void send(ByteView head, ByteView body);
    void close(core::Error reason, DisconnectReason why);
    boost::asio::awaitable<void> close_async(core::Error reason);
    core::Error close_error() const { return error_.value_or(core::Error("session closed")); }
    // Waits while the output queue is long.
    boost::asio::awaitable<void> wait_output_room();

    // Shared with any thread.
    std::atomic<bool> closed_flag{false};
    Negotiated algorithms() const;
    std::optional<core::Error> reason() const;
    std::string server_identification() const;

    // User authentication.
    boost::asio::awaitable<AuthResult> auth_exchange(Bytes request, bool keyboard_interactive);
    // A keyboard-interactive request: its start, or the answers of one round.
    boost::asio::awaitable<core::Result<AuthResult>> keyboard_interactive(Bytes request, bool start);
    boost::asio::awaitable<core::Result<AuthResult>> auth_publickey(std::string user, std::string algorithm,
                                                                    Bytes public_key, Signer signer);

    // Connection protocol.
    boost::asio::awaitable<core::Result<std::shared_ptr<ChannelState>>> open_channel(Bytes open_fields,
                                                                                     std::string type);
    boost::asio::awaitable<core::Result<std::size_t>> channel_read(std::shared_ptr<ChannelState> state,
                                                                   core::ReadBuffer& buffer);
    boost::asio::awaitable<core::Status> channel_write(std::shared_ptr<ChannelState> state, ByteView data);
    boost::asio::awaitable<core::Status> channel_eof(std::shared_ptr<ChannelState> state);
    void channel_close(ChannelState& ch);
    boost::asio::awaitable<void> channel_close_async(std::shared_ptr<ChannelState> state);

private:
    enum class KexPhase { idle, kexinit_sent, awaiting_reply, awaiting_newkeys };

    boost::asio::awaitable<core::Status> exchange_identification();
    boost::asio::awaitable<core::Status> read_identification();
    boost::asio::awaitable<core::Result<ByteView>> read_packet();
    boost::asio::awaitable<void> run(std::shared_ptr<SessionCore> self);
    boost::asio::awaitable<void> write_loop(std::shared_ptr<SessionCore> self);
    boost::asio::awaitable<void> maintain(std::shared_ptr<SessionCore> self);
    boost::asio::awaitable<void> close_stream(std::shared_ptr<SessionCore> self);
    boost::asio::awaitable<core::Status> dispatch(ByteView payload);
    // A read or write of the stream that failed, or its end: marks the
    // session as lost by the stream rather than by the protocol.
    core::Error stream_failure(core::Error error);
    // The failed set-up, once the session is closed.
    ConnectError connect_error() const;

    void seal(ByteView head, ByteView body = {});
    // A reply to a request or message of the server; an error (which ends the
    // session) when the server leaves too many of them unread.
    core::Status send_reply(ByteView payload);
    bool write_at_once();
    void send_kexinit();
    void maybe_rekey();
    core::Status on_kexinit(ByteView payload);
    boost::asio::awaitable<core::Status> on_kex_reply(ByteView payload);
    core::Status on_newkeys();
    core::Status on_global_request(WireReader& r);
    core::Status on_global_reply();
    core::Status on_channel_message(Message type, WireReader& r);
    void send_keepalive();

    Strand strand_;
    std::unique_ptr<core::ByteStream> stream_;
    std::shared_ptr<const ClientConfig> config_;
    HostKeyCheck check_;

    PacketReader reader_;
    PacketWriter writer_;
    std::string client_id_, server_id_;
    Bytes session_id_;

    KexPhase kex_phase_ = KexPhase::idle;
    bool first_kex_ = true, strict_kex_ = false, server_kexinit_seen_ = false, skip_guess_ = false;
    bool kex_done_ = false;
    Bytes client_kexinit_, server_kexinit_;
    KexInit client_kexinit_fields_;
    Negotiated pending_;
    std::unique_ptr<KeyExchange> kex_;
    DirectionKeys pending_in_;
    Clock::time_point kex_time_;
    // Payloads held back while our key exchange runs.
    std::deque<Bytes> held_;
    std::size_t held_bytes_ = 0;
    bool out_gated_ = false;

    PacketBuffer out_, writing_;
    bool writer_running_ = false, stream_closed_ = false;
    core::Signal out_signal_;

    bool closed_ = false, authenticated_ = false;
    // Whether the stream failed or ended, and whether that, before the first
    // key exchange was over, is why the session closed.
    bool stream_failed_ = false, dropped_by_server_ = false;
    std::optional<core::Error> error_;
    core::Signal state_signal_;
    std::deque<Bytes> auth_inbox_;
    std::uint32_t keyboard_interactive_rounds_ = 0;

    std::map<std::uint32_t, std::shared_ptr<ChannelState>> channels_;
    std::uint32_t next_channel_id_ = 0;

    // Our global requests (keepalives) still waiting for their reply.
    std::uint32_t pending_global_replies_ = 0;
    Clock::time_point last_receive_, last_keepalive_;
    std::uint32_t unanswered_keepalives_ = 0;
    boost::asio::steady_timer maintenance_timer_;

    mutable std::mutex shared_mutex_;  // guards the copies below
    Negotiated shared_algorithms_;
    std::optional<core::Error> shared_reason_;
    std::string shared_server_id_;
};

// The holders' share of a session: when the last one goes, the session closes.
struct SessionUse {
    explicit SessionUse(std::shared_ptr<SessionCore> c) : core(std::move(c)) {}
    ~SessionUse();
    std::shared_ptr<SessionCore> core;
};

}  // namespace holvex::ssh
