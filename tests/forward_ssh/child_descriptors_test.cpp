// Every child we start gets only its standard streams, also while a forward
// holds a listener, an accepted connection and an SSH session open: a child
// started each way lists the descriptors it was given.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "forward/ssh/commands.hpp"
#include "forward/ssh/connection.hpp"
#include "forward/ssh/forward_task.hpp"
#include "forward_ssh/forward_ssh_fixture.hpp"
#include "kube/exec_credential.hpp"
#include "platform/pseudo_terminal.hpp"
#include "support/local_client.hpp"
#include "support/run_async.hpp"
#include "support/scoped_env.hpp"

using namespace holvex::test::forward_ssh;
using holvex::test::free_port;
using holvex::test::LocalClient;
using holvex::test::run_for;
using holvex::test::ScopedEnv;
using holvex::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A shell command that writes the descriptors of its shell to `out`, one number
// a line. (The subshell takes the redirection: on the listing itself the shell
// would keep its own output on a descriptor meanwhile.)
std::string list_descriptors(const fs::path& out) {
    return "(ls /proc/$$/fd) > \"" + out.string() + "\"";
}

// The file's text once the child has written it (at most ten seconds).
std::string written(const fs::path& path) {
    auto has_text = [&] {
        std::error_code missing;
        const auto size = fs::file_size(path, missing);
        return !missing && size > 0;
    };
    for (int i = 0; i < 1000 && !has_text(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(20ms);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ChildDescriptors, EveryChildGetsOnlyItsStandardStreams) {
    TestHome home;
    holvex::core::Runtime rt;
    AgentSshd server;
    LoopbackServer echo_server(rt, echo);
    const auto port = free_port();
    auto statuses = holvex_desktop::forward::make_forward_status_channel();
    auto task = holvex::core::spawn(
        rt, holvex_desktop::forward::ssh::connection::forward_accept_loop(
                std::make_shared<holvex::platform::App>(),
                holvex_desktop::forward::ssh::SshForwardItem{
                    "f1", "forward", "c1", {{port, std::nullopt, echo_server.port(), std::nullopt}}},
                chain({server.hop()}), std::move(statuses.sender)));
    const auto first = run_for(rt, statuses.receiver.recv(), 30s).value_or(std::nullopt);
    ASSERT_TRUE(first && std::holds_alternative<holvex_desktop::forward::ForwardStatusActive>(first->status));
    // A connection carried through the forward stays open while the children start.
    LocalClient client(port);
    ASSERT_TRUE(client.connected());
    client.send("hello");
    ASSERT_EQ(client.read(5), "hello");

    TempDir dir;
    const auto plugin_out = dir / "plugin", terminal_out = dir / "terminal", pty_out = dir / "pty";

    const std::string credential =
        R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t"}})";
    auto ran = run_for(
        rt, holvex::kube::run_exec_plugin(rt.executor(),
                                          {"client.authentication.k8s.io/v1",
                                           "/bin/sh",
                                           {"-c", list_descriptors(plugin_out) + "; printf '%s' '" + credential + "'"},
                                           {}},
                                          30s));
    ASSERT_TRUE(ran && *ran) << (ran ? ran->error().debug() : "timed out");

    // The terminal program replaces itself with a shell that lists its descriptors.
    const auto terminal =
        dir.write("fake-terminal", "#!/bin/sh\nexec sh -c '" + list_descriptors(terminal_out) + "'\n", true);
    ScopedEnv terminal_variable("TERMINAL", terminal.string());
    EXPECT_TRUE(holvex_desktop::forward::ssh::commands::open_terminal({"c1", "name", {}}, dir / "p.holvex"));

    auto pty = holvex::platform::PseudoTerminal::open({24, 80});
    ASSERT_TRUE(pty);
    auto child = pty->spawn("sh", {"-c", list_descriptors(pty_out)});
    ASSERT_TRUE(child) << child.error().debug();
    EXPECT_EQ(child->wait(), 0);

    for (const auto& out : {plugin_out, terminal_out, pty_out}) EXPECT_EQ(written(out), "0\n1\n2\n") << out.filename();

    task.abort();
    run_for(rt, task.join(), 10s);
}
