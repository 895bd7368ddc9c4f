#include "cli/ssh.hpp"

#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "config/app.hpp"
#include "config/project.hpp"
#include "core/task.hpp"
#include "platform/console.hpp"
#include "platform/console_size_watcher.hpp"
#include "platform/pseudo_terminal.hpp"

namespace holvex_desktop::cli::ssh {

namespace asio = boost::asio;
using forward::ssh::PasswordAuthentication;
using forward::ssh::SSHConfig;
using forward::ssh::SshConnection;
using holvex::core::awaitable;
using holvex::core::fail;
using holvex::core::Result;
using holvex::core::Status;
using holvex::platform::FileDescriptor;
using holvex::platform::PseudoTerminal;
using holvex::platform::TerminalSize;

namespace {

constexpr std::size_t chunk_size = 8192;
constexpr std::string_view prompt_marker = "asswor";

// Messages without payload between the pump threads and the session. A
// thread sends with try_send; the error code of the message tells a prompt
// (none) from an output that ended without one (eof).
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The pseudo-terminal's input, shared by the keystroke pump and the password
// feeder: each chunk is written whole under the lock, so a password never
// interleaves with keystrokes.
class InputWriter {
public:
    explicit InputWriter(FileDescriptor fd) : fd_(std::move(fd)) {}

    Status write(std::span<const std::uint8_t> data) {
        std::lock_guard lock(mutex_);
        return holvex::platform::write_all(fd_.get(), data);
    }
    Status write(std::string_view text) {
        return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

private:
    std::mutex mutex_;
    FileDescriptor fd_;
};

std::span<const std::uint8_t> bytes_of(const std::array<std::uint8_t, chunk_size>& buffer, std::size_t n) {
    return std::span(buffer.data(), n);
}

// Copies the terminal's output to standard output; the first chunk that asks
// for a password is reported, once.
void pump_output(FileDescriptor reader, std::shared_ptr<Signal> prompt, std::shared_ptr<Signal> end) {
    std::array<std::uint8_t, chunk_size> buffer;
    bool prompt_held = true;
    for (;;) {
        auto n = holvex::platform::read_some(reader.get(), buffer);
        if (!n || *n == 0) break;
        const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), *n);
        if (prompt_held && is_password_prompt(chunk)) {
            prompt->try_send(boost::system::error_code{});
            prompt_held = false;
        }
        if (!holvex::platform::write_all(STDOUT_FILENO, bytes_of(buffer, *n))) break;
    }
    end->try_send(boost::system::error_code{});
    if (prompt_held) prompt->try_send(asio::error::eof);
}

// Copies keystrokes (raw mode: one by one, Ctrl+C as the byte 0x03) into the terminal.
void pump_stdin(std::shared_ptr<InputWriter> writer, std::shared_ptr<Signal> end) {
    std::array<std::uint8_t, chunk_size> buffer;
    for (;;) {
        auto n = holvex::platform::read_some(STDIN_FILENO, buffer);
        if (!n || *n == 0) break;
        if (!writer->write(bytes_of(buffer, *n))) break;
    }
    end->try_send(boost::system::error_code{});
}

void wait_child(holvex::platform::ChildProcess child, std::shared_ptr<Signal> end) {
    if (child.wait()) end->try_send(boost::system::error_code{});
}

// Types the stored password and a line feed into the terminal, at most once,
// when the client first asks. Never echoed, logged or kept anywhere else.
awaitable<void> send_password_task(std::optional<std::string> password, std::shared_ptr<Signal> prompt,
                                   std::shared_ptr<InputWriter> writer) {
    auto [ec] = co_await prompt->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !password) co_return;
    auto typed = holvex::core::spawn_blocking([writer, password = std::move(*password)]() -> Status {
        HOLVEX_TRY_VOID(writer->write(password));
        return writer->write("\n");
    });
    (void)co_await std::move(typed);
}

awaitable<void> relay_resize_task(holvex::core::Receiver<TerminalSize> sizes,
                                  std::shared_ptr<PseudoTerminal> terminal) {
    for (;;) {
        auto next = sizes.recv();
        auto size = co_await std::move(next);
        if (!size || !terminal->resize(*size)) co_return;
    }
}

awaitable<Result<SSHConfig>> load_session_hop(std::optional<std::filesystem::path> project, const std::string& id) {
    auto load_settings = config::app::load_app_config();
    HOLVEX_CO_TRY(auto settings, co_await std::move(load_settings));
    if (!project) {
        auto read = settings->inner.read();
        auto inner = co_await std::move(read);
        project = inner->active_project;
    }
    auto load = config::project::load_project(*project, false);
    HOLVEX_CO_TRY(auto active, co_await std::move(load));
    auto read = active->inner.read();
    auto inner = co_await std::move(read);
    co_return session_hop(*inner, id);
}

// The session from the start of ssh to its end; the caller holds the console in raw mode.
awaitable<Status> run_session(const SSHConfig& hop, std::optional<std::string> password, TerminalSize size) {
    const auto executor = co_await asio::this_coro::executor;
    // The threads may outlive the runtime with their signals: bound to the
    // io_context itself, not to a strand, a signal never touches it once no
    // one awaits it.
    const asio::any_io_executor context = holvex::core::Runtime::current()->executor();
    auto prompt = std::make_shared<Signal>(context, 1);
    auto end = std::make_shared<Signal>(context, 3);

    HOLVEX_CO_TRY(auto opened, PseudoTerminal::open(size));
    auto terminal = std::make_shared<PseudoTerminal>(std::move(opened));
    HOLVEX_CO_TRY(auto reader, terminal->output_reader());
    // The threads end with the session or, blocked on a read, with the process.
    std::thread(pump_output, std::move(reader), prompt, end).detach();

    HOLVEX_CO_TRY(auto child, terminal->spawn("ssh", ssh_arguments(hop)));
    std::thread(wait_child, std::move(child), end).detach();

    HOLVEX_CO_TRY(auto input, terminal->input_writer());
    auto writer = std::make_shared<InputWriter>(std::move(input));
    std::thread(pump_stdin, writer, end).detach();

    auto feeder = holvex::core::spawn(executor, send_password_task(std::move(password), prompt, writer));
    auto sizes = holvex::core::make_channel<TerminalSize>(1);
    auto watcher = holvex::core::spawn(
        executor, holvex::platform::watch_console_size(STDOUT_FILENO, size, std::move(sizes.sender)));
    auto relay = holvex::core::spawn(executor, relay_resize_task(std::move(sizes.receiver), terminal));

    co_await end->async_receive(asio::as_tuple(asio::use_awaitable));
    // Nothing of the session may await a signal that a thread still sends on.
    for (auto* task : {&feeder, &watcher, &relay}) task->abort();
    for (auto* task : {&feeder, &watcher, &relay}) {
        auto joined = task->join();
        (void)co_await std::move(joined);
    }
    co_return Status{};
}

}  // namespace

bool is_password_prompt(std::string_view chunk) {
    const auto line_end = chunk.rfind('\n');
    const auto last_line = line_end == std::string_view::npos ? chunk : chunk.substr(line_end + 1);
    return last_line.find(prompt_marker) != std::string_view::npos;
}

Result<SSHConfig> session_hop(const config::project::ProjectConfigInner& project, const std::string& id) {
    const SshConnection* found = nullptr;
    for (const auto& connection : project.connections) {
        const auto* ssh = std::get_if<SshConnection>(&connection);
        if (ssh && ssh->id == id) {
            found = ssh;
            break;
        }
    }
    if (!found) return fail("connection for ssh forward not found");
    if (found->connections.empty()) return fail("no connections");
    const auto& hop = found->connections.front();
    // ssh would take such a value as one of its options.
    if (hop.user.starts_with('-') || hop.host.starts_with('-'))
        return fail("the connection's user or host begins with \"-\", which ssh would take as an option");
    return hop;
}

std::vector<std::string> ssh_arguments(const SSHConfig& hop) {
    std::vector<std::string> args;
    if (std::holds_alternative<PasswordAuthentication>(hop.authentication)) {
        args = {"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password,keyboard-interactive"};
    }
    // Without it the client would take another port, and the stored password
    // would go to whatever answers there.
    if (hop.port) args.insert(args.end(), {"-p", std::to_string(*hop.port)});
    args.push_back(hop.user + "@" + hop.host);
    return args;
}

awaitable<Status> run(std::optional<std::filesystem::path> project, std::string connection) {
    auto load = load_session_hop(std::move(project), connection);
    HOLVEX_CO_TRY(auto hop, co_await std::move(load));
    HOLVEX_CO_TRY(auto password, forward::ssh::login_password(hop));
    HOLVEX_CO_TRY(auto size, holvex::platform::console_size(STDOUT_FILENO));
    // Restores the console's mode on every way out from here on.
    HOLVEX_CO_TRY(auto raw, holvex::platform::RawMode::enter(STDIN_FILENO));
    auto session = run_session(hop, std::move(password), size);
    co_return co_await std::move(session);
}

}  // namespace holvex_desktop::cli::ssh
