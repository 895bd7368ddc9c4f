/*
 * Lets worker threads hand jobs to the thread that runs GLib's default main context.
 * serve_main_thread takes that context, runs the routine on the runtime, and spins the loop until
 * the routine's completion posts a quit. post_to_main_thread queues heap-held jobs on the context
 * only while the flag says it is being served.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <exception>

namespace holvex::shell {

namespace {

std::atomic<bool> serving{false};

gboolean run_job(gpointer data) {
    (*static_cast<std::move_only_function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// This is the source's destroy notify, called after the job has run or when the source is dropped,
// so the heap copy is freed either way.
void drop_job(gpointer data) {
    delete static_cast<std::move_only_function<void()>*>(data);
}

}  // namespace

void post_to_main_thread(std::move_only_function<void()> f) {
    if (!serving.load(std::memory_order_acquire)) return;
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job, new std::move_only_function<void()>(std::move(f)),
                               drop_job);
}

int serve_main_thread(core::Runtime& runtime, core::awaitable<int> routine) {
    // Owned by this thread from now on: a job posted from a worker never
    // finds the context free and so never runs on the worker itself.
    g_main_context_acquire(nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int value = 0;
    std::exception_ptr error;
    serving.store(true, std::memory_order_release);
    boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(routine),
                          [&, loop](std::exception_ptr e, int v) {
                              error = e;
                              value = v;
                              post_to_main_thread([loop] { g_main_loop_quit(loop); });
                          });
    g_main_loop_run(loop);
    serving.store(false, std::memory_order_release);
    g_main_loop_unref(loop);
    g_main_context_release(nullptr);
    if (error) std::rethrow_exception(error);
    return value;
}

}  // namespace holvex::shell
