#pragma once

// The in-process broadcast of received instance messages: every receiver gets
// each message published after it subscribed, in order; a receiver that falls
// more than the capacity behind loses the oldest and learns how many.
//
// Seam: this stands in for the core runtime's generic broadcast channel and
// keeps its shape (send, subscribe, recv with a lag count) so it can be swapped.

#include <cstdint>
#include <memory>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "instance_message.hpp"

namespace holvex_desktop::instance {

struct Lagged {
    std::uint64_t count;
    friend bool operator==(const Lagged&, const Lagged&) = default;
};
struct ChannelClosed {
    friend bool operator==(const ChannelClosed&, const ChannelClosed&) = default;
};
using Received = std::variant<InstanceMessage, Lagged, ChannelClosed>;

namespace detail {
struct ChannelCore;
struct ReceiverSlot;
struct SenderLife;
}  // namespace detail

class InstanceMessageReceiver {
public:
    // The next message, the number lost since the last receive, or closed once
    // every sender is gone.
    boost::asio::awaitable<Received> recv();

private:
    friend class InstanceMessageSender;
    friend struct InstanceMessageChannel;
    explicit InstanceMessageReceiver(std::shared_ptr<detail::ReceiverSlot> slot) : slot_(std::move(slot)) {}

    std::shared_ptr<detail::ReceiverSlot> slot_;
};

class InstanceMessageSender {
public:
    // Publishes to every current receiver; false (and dropped) when there is none.
    bool send(const InstanceMessage& message) const;
    InstanceMessageReceiver subscribe() const;
    std::size_t receiver_count() const;

private:
    friend struct InstanceMessageChannel;
    explicit InstanceMessageSender(std::shared_ptr<detail::SenderLife> life) : life_(std::move(life)) {}

    std::shared_ptr<detail::SenderLife> life_;
};

struct InstanceMessageChannel {
    static constexpr std::size_t capacity = 8;

    InstanceMessageSender sender;
    InstanceMessageReceiver receiver;

    static InstanceMessageChannel create(const boost::asio::any_io_executor& executor);
};

}  // namespace holvex_desktop::instance
