// Start-up of many SSH forwards of one connection: the time until all of
// them are active, started together as ticking a category starts them,
// against the time one forward takes, through one sshd with its default
// limit on logins in progress, in alternating rounds.
//
//   holvex_many_forwards_bench [forwards, default 100] [rounds, default 5]

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "core/task.hpp"
#include "forward/ssh/forward_task.hpp"
#include "rounds.hpp"
#include "support/local_client.hpp"
#include "support/run_async.hpp"
#include "support/ssh_agent_fixture.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"

using namespace holvex;
using Clock = std::chrono::steady_clock;
namespace fwd = holvex_desktop::forward;

namespace {

// Seconds until `count` forwards started together have all reported; how
// many of them became active.
std::pair<double, int> start_together(core::Runtime& rt, std::shared_ptr<platform::App> app,
                                      const fwd::ssh::SshConnection& connection, int count) {
    // One status channel is shared by every task of the call, and each task sends its updates into
    // it.
    auto channel = fwd::make_forward_status_channel();
    std::vector<core::TaskHandle<void>> tasks;
    // The clock starts before the spawns, so the figure includes starting every task.
    const auto started = Clock::now();
    for (int i = 0; i < count; ++i) {
        // Each item gets its own id, "f0", "f1" and so on, and a single port mapping.
        fwd::ssh::SshForwardItem item{"f" + std::to_string(i), "item", "c1", {{0, std::nullopt, 1, std::nullopt}}};
        tasks.push_back(core::spawn(
            rt, fwd::ssh::connection::forward_accept_loop(app, std::move(item), connection, channel.sender)));
    }
    // This reads exactly `count` updates and counts only those that report active. It stops early
    // if a wait yields nothing within 120 s or the channel yields no update.
    int active = 0;
    for (int i = 0; i < count; ++i) {
        auto update = test::run_for(rt, channel.receiver.recv(), std::chrono::seconds(120));
        if (!update || !*update) break;
        if (std::holds_alternative<fwd::ForwardStatusActive>((*update)->status)) ++active;
    }
    // This is taken after the last update read, or after the early stop.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Each task is aborted and joined, so no forward outlives the call and the next call starts
    // from none.
    for (auto& task : tasks) {
        task.abort();
        test::run_for(rt, task.join());
    }
    return {seconds, active};
}

}  // namespace

int main(int argc, char** argv) {
    // `atoi` gives 0 for text that is not a number. With 0 forwards, no update is awaited and
    // `fewest_active` equals `count`.
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // This points HOME at a fresh temporary directory for the rest of the process.
    test::TempDir home("holvex-bench-home");
    ::setenv("HOME", home.path().c_str(), 1);
    test::SshAgentFixture agent;
    auto key = agent.generate_key("ed25519");
    agent.add(key);
    ::setenv("SSH_AUTH_SOCK", agent.socket_path().c_str(), 1);
    auto sshd = test::SshdServer::start();
    if (!sshd) {
        std::fprintf(stderr, "sshd: %s\n", sshd.error().display().c_str());
        return 1;
    }
    (*sshd)->authorize(key.public_line);
    const fwd::ssh::SshConnection connection{
        "c1", "bench", {fwd::ssh::SSHConfig{"127.0.0.1", (*sshd)->port(), "root", fwd::ssh::AgentAuthentication{}}}};

    core::Runtime rt;
    auto app = std::make_shared<platform::App>();
    std::vector<double> one, many;
    // This starts at `count` and drops to the fewest active forwards of any round.
    int fewest_active = count;
    for (int round = 0; round < rounds; ++round) {
        // Each round times one forward first, then all of them, so load changes weigh on both.
        one.push_back(start_together(rt, app, connection, 1).first);
        auto [seconds, active] = start_together(rt, app, connection, count);
        many.push_back(seconds);
        fewest_active = std::min(fewest_active, active);
    }
    std::vector<double> ratios;
    // This is the ratio of each round's pair. For example, 2.4 s for all against 0.3 s for one
    // gives 8x.
    for (std::size_t i = 0; i < one.size(); ++i) ratios.push_back(many[i] / one[i]);
    auto show = [](const char* label, bench::Spread s, const char* unit) {
        fmt::print("{:<28} {:8.3f}{} (lowest {:.3f}, highest {:.3f})\n", label, s.median, unit, s.low, s.high);
    };
    show("one forward active", bench::spread(one), " s");
    show(fmt::format("{} forwards all active", count).c_str(), bench::spread(many), " s");
    show("ratio", bench::spread(ratios), "x");
    fmt::print("fewest forwards active in a round: {} of {}\n", fewest_active, count);
    // The exit status is 1 if any round had fewer than all forwards active.
    return fewest_active == count ? 0 : 1;
}
