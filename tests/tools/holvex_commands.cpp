// holvex-commands: a test tool that drives the real command dispatcher.
//
// Starts the runtime with the shared objects of the GUI (settings, the active
// project, the forward state, the status channel with its pump, the restart
// and the updater), reads one
// call per line from standard input, {"id": ..., "cmd": "...", "args": {...}},
// and hands each to the dispatcher without waiting for earlier ones. Writes
// one line per reply, {"id": ..., "ok": VALUE} or {"id": ..., "err": VALUE},
// and one per event, {"event": "app_event", "payload": VALUE}, to standard
// output; log events go to standard error. At the end of input it waits for
// the outstanding replies and exits 0.
//
// The restart (reset_application, an installed update) starts this tool
// again with the same arguments. With --instance it first takes part in the
// single-instance protocol as the program does, so that the restart hands the
// socket on. --update-endpoint and --update-key stand in for the build's
// update settings.
//
// Usage: holvex-commands [--project FILE] [--instance] [--update-endpoint URL] [--update-key BASE64]

#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/app.hpp"
#include "config/project.hpp"
#include "core/json/parse.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "forward/forward.hpp"
#include "forward/status.hpp"
#include "instance.hpp"
#include "main/arguments.hpp"
#include "main/dispatch.hpp"
#include "main/gui.hpp"
#include "main/restart_and_updater.hpp"
#include "main/status_pump.hpp"
#include "platform/app.hpp"
#include "shell/updater/update_settings.hpp"

namespace {

namespace core = holvex::core;
namespace fs = std::filesystem;
using namespace holvex_desktop;

std::mutex stdout_mutex;

void write_line(const std::string& line) {
    std::lock_guard lock(stdout_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class StderrOutput : public core::log::Output {
public:
    void write(const core::log::Event& event) override {
        const std::string line = core::log::json_line(event) + "\n";
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

private:
    std::mutex mutex_;
};

// The window of the runner: events become lines on standard output.
class StdoutWindow : public holvex::platform::Window {
public:
    const std::string& label() const override { return label_; }
    core::Status emit(std::string_view name, std::string_view payload_json) override {
        boost::json::object line;
        line["event"] = name;
        auto payload = core::json::parse_value(payload_json);
        if (!payload) return std::unexpected(payload.error());
        line["payload"] = std::move(*payload);
        write_line(boost::json::serialize(line));
        return {};
    }
    core::Status set_focus() override { return {}; }

private:
    std::string label_ = "main";
};

// Counts the calls that have not been answered yet.
class Outstanding {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

// Stops every forward and waits until its task is gone, so that nothing is
// left running when the runtime stops.
core::awaitable<void> stop_forwards(std::shared_ptr<forward::State> state) {
    auto taking = state->take_running();
    auto records = co_await std::move(taking);
    for (auto& record : records) {
        record.handle.abort();
        auto joined = record.handle.join();
        (void)co_await std::move(joined);
    }
}

core::awaitable<void> stop_task(core::TaskHandle<>& task) {
    task.abort();
    auto joined = task.join();
    (void)co_await std::move(joined);
}

int fail_with(const core::Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.debug().c_str());
    return 1;
}

// One input line as a call; malformed lines are reported on standard error.
void dispatch_line(const std::shared_ptr<holvex::platform::App>& app,
                   const std::shared_ptr<holvex::platform::Window>& window, Outstanding& outstanding,
                   const std::string& text) {
    auto parsed = core::json::parse_value(text);
    const auto* call = parsed ? parsed->if_object() : nullptr;
    const auto* cmd = call ? call->if_contains("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) {
        std::fprintf(stderr, "holvex-commands: not a call: %s\n", text.c_str());
        return;
    }
    boost::json::value id = call->contains("id") ? call->at("id") : boost::json::value(nullptr);
    boost::json::value args = call->contains("args") ? call->at("args") : boost::json::value(boost::json::object());
    outstanding.add();
    main::invoke_dispatch(app, {std::string(cmd->get_string()), std::move(args), window,
                                [id, &outstanding](holvex::shell::CommandReply reply) {
                                    boost::json::object line;
                                    line["id"] = id;
                                    if (reply)
                                        line["ok"] = std::move(*reply);
                                    else
                                        line["err"] = std::move(reply.error());
                                    write_line(boost::json::serialize(line));
                                    outstanding.done();
                                }});
}

struct Options {
    std::optional<fs::path> project;
    bool instance = false;
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_key;
};

core::awaitable<void> take_part_in_instance() {
    auto decided = instance::get_or_init();
    (void)co_await std::move(decided);
}

int run(const Options& options) {
    core::log::install(
        std::make_shared<core::log::SinkConfig>(core::log::SinkConfig{nullptr, {std::make_shared<StderrOutput>()}}));
    core::Runtime runtime;
    if (options.instance) runtime.block_on(take_part_in_instance());

    auto config = runtime.block_on(config::app::load_app_config());
    if (!config) return fail_with(config.error());
    auto project = runtime.block_on(main::open_project(*config, options.project));
    if (!project) return fail_with(project.error());

    auto app = std::make_shared<holvex::platform::App>();
    auto state = std::make_shared<forward::State>();
    auto channel = forward::make_forward_status_channel();
    app->manage(*config);
    app->manage(std::make_shared<config::project::ActiveProjectRef>(std::move(*project)));
    app->manage(state);
    app->manage(std::make_shared<forward::ForwardStatusSender>(std::move(channel.sender)));
    auto managed = main::manage_restart_and_updater(app, [&options](holvex::shell::UpdateSettings& settings) {
        if (options.update_endpoint) settings.endpoint = *options.update_endpoint;
        if (options.update_key) settings.public_key = *options.update_key;
    });
    if (!managed) return fail_with(managed.error());
    auto window = std::make_shared<StdoutWindow>();
    app->add_window(window);
    auto pump = core::spawn(runtime, main::forward_status_pump(app, std::move(channel.receiver)));

    Outstanding outstanding;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        dispatch_line(app, window, outstanding, line);
    }
    outstanding.wait_idle();

    runtime.block_on(stop_forwards(state));
    runtime.block_on(stop_task(pump));
    runtime.shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    main::remember_arguments(std::vector<std::string>(argv, argv + argc));
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--project" && has_value) {
            options.project = fs::path(argv[++i]);
        } else if (arg == "--instance") {
            options.instance = true;
        } else if (arg == "--update-endpoint" && has_value) {
            options.update_endpoint = argv[++i];
        } else if (arg == "--update-key" && has_value) {
            options.update_key = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: holvex-commands [--project FILE] [--instance] [--update-endpoint URL] "
                         "[--update-key BASE64]\n");
            return 2;
        }
    }
    return run(options);
}
