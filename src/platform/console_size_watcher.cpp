/*
 * Polls the console size on a steady timer and sends each change down the channel; the first read
 * comes one interval after the start.
 */
#include "platform/console_size_watcher.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/console.hpp"

namespace holvex::platform {

core::awaitable<void> watch_console_size(int fd, TerminalSize initial, core::Sender<TerminalSize> sizes) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    TerminalSize last = initial;
    while (!sizes.is_closed()) {
        timer.expires_after(console_size_poll_interval);
        co_await timer.async_wait(boost::asio::use_awaitable);
        auto size = console_size(fd);
        if (!size || *size == last) continue;
        last = *size;
        auto sent = sizes.send(last);
        // A send that completes false means the receiver is gone, which ends the watch.
        if (!co_await std::move(sent)) co_return;
    }
}

}  // namespace holvex::platform
