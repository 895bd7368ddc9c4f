#pragma once

// The process's main thread runs the GLib main context that GTK and WebKit
// live on; the runtime's workers hand it work and await the answers, so that
// no worker ever blocks on it.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex::shell {

// Runs `routine` on the runtime while the calling thread, the process's main
// thread, serves the main context until the routine has ended. The routine's
// value; its exception is rethrown here.
int serve_main_thread(core::Runtime& runtime, core::awaitable<int> routine);

// Runs `f` on the main thread: at once when called there, else soon. Once the
// main thread has stopped serving, `f` is destroyed unrun.
void post_to_main_thread(std::move_only_function<void()> f);

// Runs `f` on the main thread and resumes the caller on its own executor with
// the result: Result<X> for an `f` returning Result<X>, Status for void or
// Status, Result<R> otherwise. Fails with "the window event loop is not
// running" when `f` could not run.
template <class F>
auto on_main_thread(F f) -> core::awaitable<typename core::detail::BlockingResult<std::invoke_result_t<F&>>::type> {
    using Out = typename core::detail::BlockingResult<std::invoke_result_t<F&>>::type;
    auto out = std::make_shared<std::optional<Out>>();
    auto done = core::detail::suspend(
        [&f, out](core::detail::WaiterPtr waiter) mutable {
            post_to_main_thread(core::detail::BlockingJob<F, Out>(std::move(f), out, std::move(waiter)));
        },
        core::detail::wake_aborted);
    co_await std::move(done);
    if (!*out) co_return core::fail("the window event loop is not running");
    co_return std::move(**out);
}

}  // namespace holvex::shell
