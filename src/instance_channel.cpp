/*
 * A broadcast built from one bounded queue per receiver. Each receiver owns a slot with its own
 * queue and lost counter. The shared core keeps only weak pointers to the slots, so a destroyed
 * receiver drops out at the next send. send copies the message into every live slot, evicting and
 * counting the oldest entries of a full queue; recv reports that count as Lagged before taking the
 * next message. All sender copies share one SenderLife, whose destructor closes every live queue,
 * and recv maps the resulting error to ChannelClosed.
 */
#include "instance_channel.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace holvex_desktop::instance {

namespace asio = boost::asio;

namespace detail {

struct ReceiverSlot {
    ReceiverSlot(const asio::any_io_executor& executor, std::size_t capacity) : queue(executor, capacity) {}

    std::mutex mutex;  // orders dropping the oldest against taking one
    asio::experimental::concurrent_channel<void(boost::system::error_code, InstanceMessage)> queue;
    // Messages evicted from this queue and not yet reported. recv resets it to 0 when it reports
    // them.
    std::uint64_t lost = 0;
};

struct ChannelCore {
    asio::any_io_executor executor;
    std::mutex mutex;
    std::vector<std::weak_ptr<ReceiverSlot>> receivers;

    // The slot is made outside the lock with capacity 8. It is registered by weak pointer, so the
    // core never keeps a receiver alive.
    std::shared_ptr<ReceiverSlot> add_receiver() {
        auto slot = std::make_shared<ReceiverSlot>(executor, InstanceMessageChannel::capacity);
        std::lock_guard lock(mutex);
        receivers.push_back(slot);
        return slot;
    }

    // Expired slots are pruned under the lock while the live ones are collected. The returned
    // shared pointers keep those slots alive while the caller uses them.
    std::vector<std::shared_ptr<ReceiverSlot>> live_receivers() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<ReceiverSlot>> live;
        std::erase_if(receivers, [&](const auto& weak) {
            auto slot = weak.lock();
            if (!slot) return true;
            live.push_back(std::move(slot));
            return false;
        });
        return live;
    }
};

// Shared by all copies of a sender; when the last one goes the receivers see the end.
struct SenderLife {
    std::shared_ptr<ChannelCore> core;
    ~SenderLife() {
        for (auto& slot : core->live_receivers()) slot->queue.close();
    }
};

}  // namespace detail

asio::awaitable<Received> InstanceMessageReceiver::recv() {
    {
        std::lock_guard lock(slot_->mutex);
        // A pending lag is reported before any queued message. It is read and cleared under the
        // slot mutex, so each loss is reported once.
        if (slot_->lost > 0) co_return Lagged{std::exchange(slot_->lost, 0)};
    }
    // The receive is awaited without the slot mutex. A sender evicting from a full queue therefore
    // never waits on an idle receiver.
    auto [ec, message] = co_await slot_->queue.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return ChannelClosed{};
    co_return std::move(message);
}

bool InstanceMessageSender::send(const InstanceMessage& message) const {
    auto live = life_->core->live_receivers();
    for (auto& slot : live) {
        std::lock_guard lock(slot->mutex);
        // With 8 queued, try_send fails, the oldest is taken and discarded, lost becomes 1, and
        // try_send is tried again. If nothing can be taken, this receiver gets no copy and nothing
        // is counted.
        while (!slot->queue.try_send(boost::system::error_code{}, message)) {
            if (!slot->queue.try_receive([](boost::system::error_code, InstanceMessage) {})) break;
            ++slot->lost;
        }
    }
    // This says whether any receiver was live, not whether every receiver took the message.
    return !live.empty();
}

InstanceMessageReceiver InstanceMessageSender::subscribe() const {
    return InstanceMessageReceiver(life_->core->add_receiver());
}

std::size_t InstanceMessageSender::receiver_count() const { return life_->core->live_receivers().size(); }

InstanceMessageChannel InstanceMessageChannel::create(const asio::any_io_executor& executor) {
    auto core = std::make_shared<detail::ChannelCore>();
    core->executor = executor;
    // The channel starts with one receiver, so a send made right after create is delivered rather
    // than dropped.
    auto receiver = InstanceMessageReceiver(core->add_receiver());
    auto life = std::make_shared<detail::SenderLife>();
    life->core = std::move(core);
    return {InstanceMessageSender(std::move(life)), std::move(receiver)};
}

}  // namespace holvex_desktop::instance
