// Channels of the connection protocol: open, flow control, EOF and close.

#include "ssh/channel.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "core/run_on_strand.hpp"
#include "ssh/messages.hpp"
#include "ssh/session_core.hpp"

namespace holvex::ssh {
namespace asio = boost::asio;

namespace {

// Upper bound on the data length of one CHANNEL_DATA message from channel_write, further cut to
// the server's window and maximum packet.
constexpr std::uint32_t largest_data_chunk = 32768;

void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// A channel may carry data only once it is open and before we sent our close; callers check a
// close from the server separately.
bool usable(const ChannelState& ch) {
    return ch.phase == ChannelState::Phase::open && !ch.close_sent;
}

// Empties the inbound buffer once everything in it was read. A burst can grow
// it to the whole window; an idle channel should not keep that much.
void clear_inbound(ChannelState& ch) {
    // A buffer at or below this capacity is cleared and reused; a larger one is swapped for an
    // empty vector so its memory is freed.
    constexpr std::size_t kept_capacity = 16 * 1024;
    ch.inbound_begin = 0;
    if (ch.inbound.capacity() > kept_capacity)
        Bytes().swap(ch.inbound);
    else
        ch.inbound.clear();
}

}  // namespace

// Registers the channel under a fresh local id before sending CHANNEL_OPEN, so that
// on_channel_message finds it when the server's confirmation or failure arrives. It then waits on
// the channel's signal until the phase leaves opening. On failure it returns the stored error, or
// the session's close error when none was stored.
asio::awaitable<core::Result<std::shared_ptr<ChannelState>>> SessionCore::open_channel(Bytes open_fields,
                                                                                       std::string type) {
    if (closed_) co_return core::fail(close_error());
    if (!authenticated_) co_return core::fail("the session is not authenticated");
    auto ch = std::make_shared<ChannelState>();
    ch->local_id = next_channel_id_++;
    ch->local_window = config_->window_size;
    channels_[ch->local_id] = ch;
    send(WireWriter(Message::channel_open)
             .string(type)
             .uint32(ch->local_id)
             .uint32(config_->window_size)
             .uint32(config_->maximum_packet_size)
             .raw(open_fields)
             .bytes());
    while (ch->phase == ChannelState::Phase::opening) co_await ch->signal.wait();
    if (ch->phase != ChannelState::Phase::open) co_return core::fail(ch->error.value_or(close_error()));
    co_return ch;
}

// Handles every channel message of the session: opens from the server are refused, and the rest
// are matched to a local channel by recipient id. After a message for a known channel is handled,
// the channel's signal is notified, waking openers, readers and writers.
core::Status SessionCore::on_channel_message(Message type, WireReader& r) {
    if (type == Message::channel_open) {
        // We accept no channels from the server (no forwarding to us is requested).
        HOLVEX_TRY(auto kind, r.text());
        HOLVEX_TRY(auto sender, r.uint32());
        (void)kind;
        // The refusal goes to the server's sender id, since no local channel exists for it.
        return send_reply(WireWriter(Message::channel_open_failure)
                              .uint32(sender)
                              .uint32(OpenFailureReason::administratively_prohibited)
                              .string("open refused")
                              .string("")
                              .bytes());
    }
    HOLVEX_TRY(auto recipient, r.uint32());
    auto found = channels_.find(recipient);
    if (found == channels_.end())
        return core::fail(fmt::format("message {} for unknown channel {}", std::to_underlying(type), recipient));
    // Held until its waiters are told: the map entry, erased below for a failed
    // or closed channel, may be the last owner (its opener was dropped).
    const std::shared_ptr<ChannelState> held = found->second;
    ChannelState& ch = *held;
    const bool opening = ch.phase == ChannelState::Phase::opening;
    // Open confirmation and open failure are accepted only while the channel is opening, and every
    // other message only after that; either mismatch is an error.
    if (opening != (type == Message::channel_open_confirmation || type == Message::channel_open_failure))
        return core::fail(fmt::format("unexpected message {} for channel {}", std::to_underlying(type), recipient));
    switch (type) {
        case Message::channel_open_confirmation: {
            HOLVEX_TRY(ch.remote_id, r.uint32());
            HOLVEX_TRY(ch.remote_window, r.uint32());
            HOLVEX_TRY(ch.remote_max_packet, r.uint32());
            ch.phase = ChannelState::Phase::open;
            break;
        }
        case Message::channel_open_failure: {
            HOLVEX_TRY(auto reason, r.uint32());
            HOLVEX_TRY(auto description, r.text());
            ch.error = core::Error(fmt::format("channel open failed: {} (reason {})",
                                               description.empty() ? "no reason given" : description, reason));
            ch.phase = ChannelState::Phase::failed;
            channels_.erase(found);
            break;
        }
        case Message::channel_window_adjust: {
            HOLVEX_TRY(auto add, r.uint32());
            // Summed in 64 bits and capped at 0xffffffff so that adjustments cannot wrap: a window
            // of 0xfffffff0 plus 0x20 stays at 0xffffffff.
            ch.remote_window = std::min<std::uint64_t>(ch.remote_window + add, 0xffffffffu);
            break;
        }
        case Message::channel_data:
        case Message::channel_extended_data: {
            if (type == Message::channel_extended_data) {
                HOLVEX_TRY(auto code, r.uint32());
                (void)code;
            }
            HOLVEX_TRY(auto data, r.string());
            // Data beyond what our advertised window still allows is an error rather than being
            // buffered.
            if (data.size() > ch.local_window)
                return core::fail(fmt::format("channel {} received more data than its window", recipient));
            ch.local_window -= static_cast<std::uint32_t>(data.size());
            if (type == Message::channel_extended_data || ch.close_sent || ch.eof_received) {
                // Not for the reader: count it as consumed so the window stays open.
                ch.consumed += static_cast<std::uint32_t>(data.size());
                break;
            }
            // When everything buffered has already been read, the buffer restarts at offset 0
            // before appending, instead of growing behind an old read offset.
            if (ch.inbound_begin == ch.inbound.size()) {
                ch.inbound.clear();
                ch.inbound_begin = 0;
            }
            ch.inbound.insert(ch.inbound.end(), data.begin(), data.end());
            break;
        }
        case Message::channel_eof: ch.eof_received = true; break;
        // A close from the server is answered with our own close unless we already sent one. The
        // channel then leaves the map, and its readers get any buffered data and then 0.
        case Message::channel_close:
            ch.close_received = true;
            if (!ch.close_sent) {
                ch.close_sent = true;
                send(WireWriter(Message::channel_close).uint32(ch.remote_id).bytes());
            }
            ch.phase = ChannelState::Phase::closed;
            channels_.erase(found);
            break;
        case Message::channel_request: {
            HOLVEX_TRY(auto name, r.text());
            HOLVEX_TRY(auto want_reply, r.boolean());
            (void)name;
            // Every server request that wants a reply is refused with CHANNEL_FAILURE, whatever
            // its name.
            if (want_reply)
                HOLVEX_TRY_VOID(send_reply(WireWriter(Message::channel_failure).uint32(ch.remote_id).bytes()));
            break;
        }
        default:  // replies to channel requests: we send none that want one
            break;
    }
    ch.signal.notify();
    return {};
}

// Copies buffered data first and checks EOF and close only when nothing is buffered, so data that
// arrived before EOF is still read. Consumed bytes go back to the server as a window adjustment
// once they reach half the configured window: with the default 2 MiB window, after 1 MiB has been
// read.
asio::awaitable<core::Result<std::size_t>> SessionCore::channel_read(std::shared_ptr<ChannelState> state,
                                                                     core::ReadBuffer& buffer) {
    ChannelState& ch = *state;
    for (;;) {
        const std::size_t available = ch.inbound.size() - ch.inbound_begin;
        const auto out = available > 0 ? buffer.space() : std::span<std::uint8_t>{};
        if (!out.empty()) {
            const std::size_t n = std::min(available, out.size());
            std::memcpy(out.data(), ch.inbound.data() + ch.inbound_begin, n);
            ch.inbound_begin += n;
            if (ch.inbound_begin == ch.inbound.size()) {
                clear_inbound(ch);
            } else if (ch.inbound_begin > 256 * 1024) {
                ch.inbound.erase(ch.inbound.begin(),
                                 ch.inbound.begin() + static_cast<std::ptrdiff_t>(ch.inbound_begin));
                ch.inbound_begin = 0;
            }
            ch.consumed += static_cast<std::uint32_t>(n);
            // No adjustment is sent once the channel is closing; `consumed` just keeps counting.
            if (ch.consumed >= config_->window_size / 2 && usable(ch) && !ch.close_received) {
                send(WireWriter(Message::channel_window_adjust).uint32(ch.remote_id).uint32(ch.consumed).bytes());
                ch.local_window += ch.consumed;
                ch.consumed = 0;
            }
            co_return n;
        }
        if (ch.eof_received || ch.close_received || ch.close_sent) co_return 0;
        // A channel that is not open reads as ended; it is an error only when the whole session
        // has closed.
        if (ch.phase != ChannelState::Phase::open) {
            if (closed_) co_return core::fail(close_error());
            co_return 0;
        }
        buffer.release();
        co_await ch.signal.wait();
    }
}

// Sends in chunks bounded by the server's window, 32768 bytes and the server's maximum packet.
// While the window is 0 it waits on the channel signal, and before each chunk it waits for session
// output room. Example: 100000 bytes with a 70000 window and a 32768 maximum packet go out as
// 32768, 32768 and 4464, then the rest waits for a window adjust.
asio::awaitable<core::Status> SessionCore::channel_write(std::shared_ptr<ChannelState> state, ByteView data) {
    ChannelState& ch = *state;
    while (!data.empty()) {
        if (closed_) co_return core::fail(close_error());
        if (!usable(ch) || ch.close_received) co_return core::fail("channel closed");
        if (ch.eof_sent) co_return core::fail("channel EOF already sent");
        if (ch.remote_window == 0) {
            co_await ch.signal.wait();
            continue;
        }
        co_await wait_output_room();
        // The session or channel may have closed while waiting for output room, so the checks run
        // again at the top of the loop.
        if (closed_ || !usable(ch)) continue;
        std::size_t chunk = std::min<std::uint64_t>({data.size(), ch.remote_window, largest_data_chunk});
        if (ch.remote_max_packet > 0) chunk = std::min<std::size_t>(chunk, ch.remote_max_packet);
        // The 9-byte header holds the message number, the recipient id and the data length, and it
        // is passed to send together with the data slice.
        std::uint8_t header[9] = {std::to_underlying(Message::channel_data)};
        store_be32(header + 1, ch.remote_id);
        store_be32(header + 5, static_cast<std::uint32_t>(chunk));
        send(ByteView(header), data.first(chunk));
        ch.remote_window -= chunk;
        data = data.subspan(chunk);
    }
    co_return core::Status{};
}

asio::awaitable<core::Status> SessionCore::channel_eof(std::shared_ptr<ChannelState> state) {
    ChannelState& ch = *state;
    if (closed_) co_return core::fail(close_error());
    if (!usable(ch)) co_return core::fail("channel closed");
    if (!ch.eof_sent) {
        ch.eof_sent = true;
        send(WireWriter(Message::channel_eof).uint32(ch.remote_id).bytes());
    }
    co_return core::Status{};
}

// Sends a close only for an open channel not yet closed from our side on a live session. The
// signal is notified in every case, so waiting reads and writes see the new state.
void SessionCore::channel_close(ChannelState& ch) {
    if (ch.phase == ChannelState::Phase::open && !ch.close_sent && !closed_) {
        ch.close_sent = true;
        send(WireWriter(Message::channel_close).uint32(ch.remote_id).bytes());
    }
    ch.signal.notify();
}

asio::awaitable<void> SessionCore::channel_close_async(std::shared_ptr<ChannelState> state) {
    channel_close(*state);
    co_return;
}

// The handle.

Channel::Channel(std::shared_ptr<SessionUse> use, std::shared_ptr<ChannelState> state)
    : use_(std::move(use)), state_(std::move(state)) {}

Channel::~Channel() {
    release();
}

Channel& Channel::operator=(Channel&& other) noexcept {
    if (this != &other) {
        release();
        use_ = std::move(other.use_);
        state_ = std::move(other.state_);
    }
    return *this;
}

void Channel::release() {
    if (!use_ || !state_) return;
    // Posted to the session strand rather than run here, since the destructor cannot await; the
    // lambda holds the core and the state so both outlive the handle.
    asio::post(use_->core->strand(), [core = use_->core, state = state_] { core->channel_close(*state); });
    // The session use is released after the close is queued, so it goes out first.
    use_.reset();
    state_.reset();
}

asio::awaitable<core::Result<std::size_t>> Channel::read_some(std::span<std::uint8_t> buffer) {
    core::SpanBuffer span(buffer);
    co_return co_await read_into(span);
}

asio::awaitable<core::Result<std::size_t>> Channel::read_into(core::ReadBuffer& buffer) {
    // A default-built or moved-from handle has no state and acts as a closed channel.
    if (!state_) co_return core::fail("channel closed");
    auto session = use_->core;
    co_return co_await core::run_on_strand(session->strand(), session->channel_read(state_, buffer));
}

asio::awaitable<core::Status> Channel::write(ByteView data) {
    if (!state_) co_return core::fail("channel closed");
    auto session = use_->core;
    co_return co_await core::run_on_strand(session->strand(), session->channel_write(state_, data));
}

asio::awaitable<core::Status> Channel::shutdown_write() {
    if (!state_) co_return core::fail("channel closed");
    auto session = use_->core;
    co_return co_await core::run_on_strand(session->strand(), session->channel_eof(state_));
}

// Only queues our CHANNEL_CLOSE; the handle keeps its state, and the destructor's release posts
// another close, which close_sent turns into no message.
asio::awaitable<void> Channel::close() {
    if (!state_) co_return;
    auto session = use_->core;
    co_await core::run_on_strand(session->strand(), session->channel_close_async(state_));
}

}  // namespace holvex::ssh
