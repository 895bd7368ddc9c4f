// holvex-capture-fuzz-seeds: the seed inputs of the fuzz targets that read
// what a peer sends, recorded from real peers: the test sshd (key-exchange
// replies, login replies, a session with a channel) and the test Kubernetes
// API server (port-forward streams, refusals, kubeconfig texts), and from
// asyncssh servers what sshd does not send here (a banner,
// keyboard-interactive questions, a refused channel); and the
// records and files we read back, as our own writers make them.
//
// Usage: holvex-capture-fuzz-seeds CORPUS_DIR   (the repository's fuzz/corpus)
//
// Each file is written in its target's input form; see the comment at the top
// of fuzz/<target>.cpp.

// g++ 12 reports coroutine frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/runtime.hpp"
#include "instance_message.hpp"
#include "kube/client.hpp"
#include "kube/port_forward.hpp"
#include "plugins/window_state/state_file.hpp"
#include "ssh/ssh_test_util.hpp"
#include "support/asyncssh_server_fixture.hpp"
#include "support/kube_api_server.hpp"
#include "support/kube_fixture.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace holvex;
using namespace holvex::ssh;

namespace {

// The root directory of the corpus, set by main before any seed is written; each target gets its
// own subdirectory under it.
fs::path corpus;

// Makes the target's directory if needed, then writes the seed, replacing any file of that name,
// and prints its size as a log of what was captured.
void write_seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(corpus / target);
    std::ofstream(corpus / target / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::cout << target << "/" << name << ": " << bytes.size() << " bytes\n";
}

// Keeps every char of the string, embedded NUL bytes included, since the copy goes by the string's
// length.
void write_seed(const std::string& target, const std::string& name, const std::string& text) {
    write_seed(target, name, Bytes(text.begin(), text.end()));
}

// Runs `work` on a strand of the runtime's executor and blocks the calling thread for at most 20
// seconds. An exception thrown inside the coroutine is rethrown here by future.get().
template <class T>
T wait_for(core::Runtime& runtime, asio::awaitable<T> work) {
    auto future = asio::co_spawn(asio::make_strand(runtime.executor()), std::move(work), asio::use_future);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        throw std::runtime_error("a capture did not finish in time");
    return future.get();
}

// SSH: every message the server sent, in order.
struct SshCapture {
    // Each payload as it arrived, starting with its message-type byte; the code below reads m[0],
    // so it relies on no payload being empty.
    std::vector<Bytes> messages;
    // Hooks the recorder into `base` and returns that same pointer. The lambda captures `this`, so
    // the SshCapture must outlive every session using the config.
    std::shared_ptr<ClientConfig> config(std::shared_ptr<ClientConfig> base = std::make_shared<ClientConfig>()) {
        base->on_received = [this](ByteView payload) { messages.emplace_back(payload.begin(), payload.end()); };
        return base;
    }
    // The messages after the first NEWKEYS, as ssh_session_fuzz takes them, behind its steering byte.
    Bytes after_key_exchange(std::uint8_t steer) const {
        // Output layout: the steering byte, then each message after the first NEWKEYS with a
        // two-byte big-endian length in front; a 300-byte message gets 0x01 0x2C before its bytes.
        Bytes out{steer};
        bool after = false;
        for (const auto& m : messages) {
            if (after) {
                out.push_back(std::uint8_t(m.size() >> 8));
                out.push_back(std::uint8_t(m.size()));
                out.insert(out.end(), m.begin(), m.end());
            }
            // Set only after the check, so the NEWKEYS message itself is left out and everything
            // that follows it goes in.
            after = after || m[0] == std::to_underlying(Message::newkeys);
        }
        return out;
    }
    // The login replies, as ssh_auth_reply_fuzz takes them.
    Bytes login_replies() const {
        // Each login reply gets a one-byte length in front; a 30-byte reply is written as 0x1E and
        // its bytes. Replies of 256 bytes or more cannot fit that length and are skipped.
        Bytes out;
        for (const auto& m : messages)
            if (userauth_message(m[0]) && m.size() < 256) {
                out.push_back(std::uint8_t(m.size()));
                out.insert(out.end(), m.begin(), m.end());
            }
        return out;
    }
    // The key-exchange reply behind ssh_kex_reply_fuzz's choice byte.
    Bytes kex_reply(std::uint8_t choice) const {
        // Takes the first key-exchange reply only and puts the choice byte in place of its
        // message-type byte.
        for (const auto& m : messages)
            if (m[0] == std::to_underlying(Message::kex_reply)) {
                Bytes out{choice};
                out.insert(out.end(), m.begin() + 1, m.end());
                return out;
            }
        throw std::runtime_error("the server sent no key-exchange reply");
    }
};

// Tries "none" first so that the server's refusal, with its list of methods, is recorded as a
// login reply, then signs in with the test key. It ends by sending 3000 bytes through a
// direct-tcpip channel to the echo server. Any failing step returns its error as the Status.
asio::awaitable<core::Status> login_and_echo(std::uint16_t port, std::shared_ptr<const ClientConfig> config,
                                             const test::TestKey& key, std::uint16_t echo_port) {
    HOLVEX_CO_TRY(auto session, co_await testing::connect_to(port, config));
    HOLVEX_CO_TRY(auto none, co_await session.authenticate_none("root"));
    (void)none;
    HOLVEX_CO_TRY(auto result,
                  co_await session.authenticate_publickey("root", "ssh-ed25519", key.public_blob(), key.signer()));
    if (result.outcome != AuthOutcome::success) co_return core::fail("the test sshd refused the key");
    HOLVEX_CO_TRY(auto channel, co_await session.open_direct_tcpip("127.0.0.1", echo_port, "127.0.0.1", 40000));
    HOLVEX_CO_TRY(auto echoed, co_await testing::round_trip(channel, testing::pattern(3000)));
    (void)echoed;
    co_await session.disconnect();
    co_return core::Status{};
}

// The echo server runs on its own io_context and thread for the whole loop. Each case starts its
// own test sshd, which ends when `server` goes out of scope.
void capture_ssh(core::Runtime& runtime) {
    asio::io_context echo_io;
    testing::EchoServer echo(echo_io);
    std::thread echo_thread([&] { echo_io.run(); });
    struct Case {
        std::string name;
        test::SshdOptions options;
        std::string kex;
        // ssh_kex_reply_fuzz's method (bits 0-1) and algorithm (bits 2-3), if a seed of it.
        std::optional<std::uint8_t> kex_choice;
        bool compressed = false;
        bool login_seed = false;
        bool session_seed = false;
    };
    // Fields follow the Case order (name, options, kex, kex_choice, compressed, login_seed,
    // session_seed). By that layout 0x04 sets the algorithm bits to 1, and 0x01 sets the method
    // bits to 1. Only the first case writes all three kinds of seed; the zlib case writes no
    // key-exchange seed.
    const Case cases[] = {
        {"sshd_curve25519_ed25519", {.host_key_type = "ed25519"}, "curve25519-sha256", 0x00, false, true, true},
        {"sshd_curve25519_rsa_sha2_512", {.host_key_type = "rsa"}, "curve25519-sha256", 0x04},
        {"sshd_group14_sha256_ed25519",
         {.kex_algorithms = "diffie-hellman-group14-sha256", .host_key_type = "ed25519"},
         "diffie-hellman-group14-sha256",
         0x01},
        {"sshd_zlib_delayed",
         {.compression = "delayed", .host_key_type = "ed25519"},
         "curve25519-sha256",
         std::nullopt,
         true,
         false,
         true},
    };
    for (const auto& c : cases) {
        testing::Server server(c.options);
        SshCapture capture;
        auto base = testing::full_config();
        // Offering only this key exchange makes the server answer with it, so each case records a
        // different reply.
        base->preferred.kex = {c.kex};
        if (c.compressed) base->preferred.compression = {"zlib@openssh.com"};
        auto status =
            wait_for(runtime, login_and_echo(server.sshd->port(), capture.config(base), server.key, echo.port()));
        if (!status) throw std::runtime_error(c.name + ": " + status.error().display());
        if (c.kex_choice) write_seed("ssh_kex_reply_fuzz", c.name, capture.kex_reply(*c.kex_choice));
        // Only one case sets login_seed, so this fixed file name is written once.
        if (c.login_seed) write_seed("ssh_auth_reply_fuzz", "sshd_none_then_publickey", capture.login_replies());
        // ssh_session_fuzz's steering: public key, channel writes, and delayed compression where it was used.
        const std::uint8_t steer = c.compressed ? 0x1c : 0x0c;
        if (c.session_seed) write_seed("ssh_session_fuzz", c.name + "_echo_channel", capture.after_key_exchange(steer));
    }
    // Stopped before the join, since run() on the echo server's context would not otherwise
    // return.
    echo_io.stop();
    echo_thread.join();
}

// Logs in with whatever the server offers (keyboard-interactive answers, the
// password), then sends and reads back through a channel if the server opens one.
asio::awaitable<void> login_any_and_echo(std::uint16_t port, std::shared_ptr<const ClientConfig> config,
                                         std::string user, std::string password, std::uint16_t echo_port) {
    // Failures here are not errors: the capture keeps whatever the server sent up to that point
    // and the coroutine just returns.
    auto session = co_await testing::connect_to(port, config);
    if (!session) co_return;
    auto result = co_await session->authenticate_none(user);
    // At most 8 rounds, so a server that keeps asking cannot hold the capture up forever.
    for (int round = 0; round < 8 && result && result->outcome != AuthOutcome::success; ++round) {
        if (result->outcome == AuthOutcome::info_request) {
            std::vector<std::string> answers;
            // A prompt with empty text gets an empty answer and every other prompt gets the
            // password; the questions case below, {"Password: ", "", "Code: "}, is answered
            // {password, "", password}.
            for (const auto& prompt : result->info->prompts) answers.push_back(prompt.text.empty() ? "" : password);
            result = co_await session->keyboard_interactive_respond(std::move(answers));
        } else if (result->outcome == AuthOutcome::failure &&
                   result->methods.contains(AuthMethod::keyboard_interactive)) {
            result = co_await session->keyboard_interactive_start(user);
        } else if (result->outcome == AuthOutcome::failure && result->methods.contains(AuthMethod::password)) {
            result = co_await session->authenticate_password(user, password);
        } else {
            break;
        }
    }
    if (result && result->outcome == AuthOutcome::success) {
        auto channel = co_await session->open_direct_tcpip("127.0.0.1", echo_port, "127.0.0.1", 40000);
        if (channel) (void)co_await testing::round_trip(*channel, testing::pattern(2000));
    }
    co_await session->disconnect();
}

// The login in each case may fail without stopping the run. A case is fatal only when the server
// sent nothing at all.
void capture_asyncssh(core::Runtime& runtime) {
    asio::io_context echo_io;
    testing::EchoServer echo(echo_io);
    std::thread echo_thread([&] { echo_io.run(); });
    struct Case {
        std::string name;
        test::AsyncsshServerOptions options;
        std::uint8_t steer;  // ssh_session_fuzz's: bit 0 answers questions, bit 1 a password, bit 3 writes
    };
    test::AsyncsshServerOptions questions;
    questions.auth = "kbdint";
    questions.prompts = {"Password: ", "", "Code: "};
    questions.banner = "Welcome to the test server\n";
    test::AsyncsshServerOptions refusing;
    refusing.refuse_channels = true;
    // By the Case comment, 0x09 is bits 0 and 3 (answer questions, write) and 0x0a is bits 1 and 3
    // (password, write).
    const Case cases[] = {{"asyncssh_banner_questions_echo_channel", questions, 0x09},
                          {"asyncssh_password_refused_channel", refusing, 0x0a}};
    for (const auto& c : cases) {
        test::AsyncsshServer server(c.options);
        SshCapture capture;
        (void)wait_for(runtime, login_any_and_echo(server.port(), capture.config(testing::full_config()), server.user(),
                                                   server.password(), echo.port()));
        if (capture.messages.empty()) throw std::runtime_error(c.name + ": the server sent nothing");
        write_seed("ssh_session_fuzz", c.name, capture.after_key_exchange(c.steer));
        write_seed("ssh_auth_reply_fuzz", c.name, capture.login_replies());
    }
    echo_io.stop();
    echo_thread.join();
}

// Kubernetes: a relay between the client and the test API server that keeps what the server sent.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to, std::string* record) {
    std::array<char, 16384> buffer;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n =
            co_await from.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        if (record) record->append(buffer.data(), n);
        co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
}

// Serves exactly one accepted connection. Both directions run at once, and this finishes only when
// both pumps have ended; only what the server sends is recorded.
asio::awaitable<void> relay(tcp::acceptor& acceptor, std::uint16_t server_port, std::string& record) {
    using namespace asio::experimental::awaitable_operators;
    auto client = co_await acceptor.async_accept(asio::use_awaitable);
    tcp::socket server(acceptor.get_executor());
    co_await server.async_connect({asio::ip::make_address("127.0.0.1"), server_port}, asio::use_awaitable);
    co_await (pump(client, server, nullptr) && pump(server, client, &record));
}

// Yields "done" or the text of the error that stopped it. A client that cannot be created throws
// instead. With `write` it sends 5000 bytes and expects them back. Otherwise it reads until eof or
// 1 MiB (1u << 20 = 1048576 bytes). It then shuts its write side and drains until the stream ends.
asio::awaitable<std::string> forward_once(kube::ClusterConfig config, std::string pod, bool write) {
    auto client = kube::Client::create(co_await asio::this_coro::executor, config);
    if (!client) throw std::runtime_error(client.error().display());
    auto forward = co_await kube::PortForward::open(std::move(*client), "team", pod, 8080);
    if (!forward) co_return forward.error().display();
    if (write) (void)co_await forward->write(testing::pattern(5000));
    std::array<std::uint8_t, 4096> buffer;
    std::size_t total = 0;
    while (total < (write ? 5000u : 1u << 20)) {
        auto n = co_await forward->read_some(buffer);
        if (!n) co_return n.error().display();
        if (*n == 0) break;
        total += *n;
    }
    (void)co_await forward->shutdown_write();
    while (true) {
        auto n = co_await forward->read_some(buffer);
        if (!n || *n == 0) break;
    }
    co_return std::string("done");
}

// The relay's record of one port-forward: the frames after the upgrade, or the whole refusal.
std::string record_forward(core::Runtime& runtime, test::KubeApiServer& server, const std::string& token,
                           const std::string& pod, bool write, bool whole) {
    // Port 0 lets the system pick a free port. The client is pointed at the relay over plain http,
    // so the relay sees the server's bytes unencrypted.
    tcp::acceptor acceptor(runtime.executor(), {asio::ip::make_address("127.0.0.1"), 0});
    auto config = test::kube_support::config_from(server.kubeconfig_for_token(token));
    config.server = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    std::string record;
    auto relayed = asio::co_spawn(acceptor.get_executor(), relay(acceptor, server.port(), record), asio::use_future);
    (void)wait_for(runtime, forward_once(config, pod, write));
    // The relay gets at most 10 more seconds to see both directions end; whether it did is not
    // checked, and the record is used as it stands.
    relayed.wait_for(std::chrono::seconds(10));
    if (whole) return record;
    // Everything up to the blank line ending the HTTP upgrade reply is dropped, leaving only the
    // frames.
    const auto end = record.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("the API server did not upgrade the port-forward");
    return record.substr(end + 4);
}

// A pod with just the fields the test API server needs here: name, the "team" namespace and one
// container.
boost::json::object pod(const char* name) {
    return boost::json::object{
        {"metadata", boost::json::object{{"name", name}, {"namespace", "team"}}},
        {"spec", boost::json::object{{"containers", boost::json::array{boost::json::object{{"name", "main"}}}}}}};
}

void capture_kube(core::Runtime& runtime) {
    test::kube_support::EchoServer echo;
    // The second pass uses a server that fragments frames and sends pings, and it yields only the
    // echo seed; every other seed comes from the first pass.
    for (const bool fragmented : {false, true}) {
        test::KubeApiServer server({.tls = false, .fragment_and_ping = fragmented});
        server.put(test::Resource::pods, pod("web"));
        server.put(test::Resource::pods, pod("broken"));
        server.set_pod_backend("team", "web", 8080, echo.port());
        server.set_pod_error("team", "broken", 8080, "error forwarding port 8080 to pod broken: connection refused");
        server.add_token_user("admin-token", "admin");
        server.add_token_user("reader-token", "reader", {test::Permission{"list", test::Resource::pods, "team"}});
        const std::string frames = fragmented ? "_fragmented_with_pings" : "";
        write_seed("kube_port_forward_fuzz", "echo" + frames,
                   "\x02" + record_forward(runtime, server, "admin-token", "web", true, false));
        if (fragmented) continue;
        // std::string(1, '\0') is needed here: a "\0" literal used as a const char* would end at
        // its NUL and add nothing.
        write_seed("kube_port_forward_fuzz", "error_channel",
                   std::string(1, '\0') + record_forward(runtime, server, "admin-token", "broken", false, false));
        // The reader token may only list pods, so the port-forward is refused; the whole reply is
        // kept, headers included, as there are no frames.
        write_seed("kube_port_forward_fuzz", "forbidden_answer",
                   "\x01" + record_forward(runtime, server, "reader-token", "web", false, true));
        write_seed("kube_port_forward_fuzz", "no_such_pod_answer",
                   "\x01" + record_forward(runtime, server, "admin-token", "none", false, true));
        const std::string token_config = server.kubeconfig_for_token("admin-token");
        const std::string certificate_config = server.kubeconfig_for_certificate(server.add_certificate_user("carol"));
        write_seed("kubeconfig_fuzz", "token", token_config);
        write_seed("kubeconfig_fuzz", "certificate", certificate_config);
        // Two kubeconfig texts separated by one NUL byte.
        write_seed("kubeconfig_fuzz", "list_of_two", token_config + std::string(1, '\0') + certificate_config);
    }
}

// Single-instance records and ".state" as the program writes them.
void capture_records() {
    using holvex_desktop::instance::encode_record;
    using holvex_desktop::instance::InstanceMessage;
    // One byte buffer of records in a row: a ping, then two links, the second of which holds
    // newlines.
    Bytes records = encode_record(InstanceMessage::ping());
    for (const char* link : {"holvex://open/project?path=%2Fhome%2Fme", "holvex://x/line\nbreak\n"}) {
        const auto record = encode_record(InstanceMessage::link(link));
        records.insert(records.end(), record.begin(), record.end());
    }
    write_seed("instance_message_fuzz", "ping_and_links", records);
    namespace window_state = holvex_desktop::plugins::window_state;
    window_state::WindowStates states;
    // Two entries with different values, fractional and negative numbers among them, so the
    // decoder reads more than one kind of value.
    states["main"] = {1280.0, 800.0, 40, -20, false, true, true, false};
    states["settings"] = {640.5, 480.25, -3000, 2000, true, false, false, true};
    write_seed("window_state_file_fuzz", "two_windows", window_state::encode_window_states(states));
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when any capture throws (after printing why), and 0
// once every seed is written. runtime.shutdown() is reached only on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: holvex-capture-fuzz-seeds CORPUS_DIR\n";
        return 2;
    }
    corpus = argv[1];
    try {
        core::Runtime runtime(2);
        capture_ssh(runtime);
        capture_asyncssh(runtime);
        capture_kube(runtime);
        capture_records();
        runtime.shutdown();
    } catch (const std::exception& e) {
        std::cerr << "holvex-capture-fuzz-seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
