#include "forward/serve_listeners.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "core/runtime.hpp"
#include "core/task.hpp"
#include "support/local_client.hpp"
#include "support/run_async.hpp"

namespace holvex_desktop::forward {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using holvex::core::Status;
using holvex::test::LocalClient;
using namespace std::chrono_literals;

// Each job tells its client which listener took it, then waits for one byte:
// "f" makes it fail, anything else (or the end of stream) makes it succeed.
asio::awaitable<Status> answering_job(std::atomic<int>& started, std::size_t listener, tcp::socket socket) {
    ++started;
    const char which = static_cast<char>('0' + listener);
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(&which, 1), asio::redirect_error(asio::use_awaitable, ec));
    char byte = 0;
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && byte == 'f') co_return holvex::core::fail("job failed");
    co_return Status{};
}

class ServeListenersTest : public ::testing::Test {
protected:
    ~ServeListenersTest() override {
        task.abort();
        if (task) (void)holvex::test::run_for(runtime, task.join());
    }

    std::uint16_t add_listener() {
        listeners.emplace_back(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        return listeners.back().local_endpoint().port();
    }

    static asio::awaitable<void> serve(ServeListenersTest& self, std::size_t limit) {
        auto job = [&self](std::size_t listener, tcp::socket socket) {
            return answering_job(self.started, listener, std::move(socket));
        };
        auto serving = serve_listeners(self.listeners, limit, std::move(job));
        self.outcome = co_await std::move(serving);
    }

    void start(std::size_t limit) { task = holvex::core::spawn(runtime, serve(*this, limit)); }

    bool wait_until(std::function<bool()> condition) {
        const auto met = holvex::test::run_for(runtime, holvex::test::eventually(std::move(condition)));
        return met && *met;
    }

    holvex::core::Runtime runtime{2, 1};
    std::vector<tcp::acceptor> listeners;
    std::atomic<int> started{0};
    std::optional<Status> outcome;
    holvex::core::TaskHandle<void> task;
};

TEST_F(ServeListenersTest, EveryListenerIsServedAndTheLimitHoldsBackTheRest) {
    const auto first = add_listener(), second = add_listener();
    start(2);
    LocalClient a(first), b(second);
    EXPECT_EQ(a.read(1), "0");
    EXPECT_EQ(b.read(1), "1");
    LocalClient c(first);  // queued in the backlog while two jobs run
    (void)holvex::test::run_for(runtime, holvex::test::sleep_for(100ms));
    EXPECT_EQ(started.load(), 2);
    a.send("k");
    EXPECT_EQ(c.read(1), "0");
    EXPECT_EQ(started.load(), 3);
    EXPECT_FALSE(task.is_finished());
}

TEST_F(ServeListenersTest, AFailingJobEndsServingAndDropsTheOthers) {
    const auto port = add_listener();
    start(10);
    LocalClient calm(port), failing(port);
    EXPECT_EQ(calm.read(1), "0");
    EXPECT_EQ(failing.read(1), "0");
    failing.send("f");
    ASSERT_TRUE(wait_until([&] { return task.is_finished(); }));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), "job failed");
    EXPECT_EQ(calm.read_to_end(), "");
}

TEST_F(ServeListenersTest, WithoutListenersItEndsAtOnce) {
    start(1);
    ASSERT_TRUE(wait_until([&] { return task.is_finished(); }));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
}

}  // namespace
}  // namespace holvex_desktop::forward
