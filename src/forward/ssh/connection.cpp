#include "forward/ssh/connection.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "core/byte_stream.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "forward/ssh/agent.hpp"
#include "forward/ssh/setup_pacing.hpp"
#include "platform/close_on_exec_socket.hpp"
#include "ssh/agent_client.hpp"
#include "ssh/known_hosts.hpp"

namespace holvex_desktop::forward::ssh::connection {

namespace asio = boost::asio;
using asio::ip::tcp;
using holvex::core::fail;
using holvex::core::Result;
using holvex::core::Status;
using holvex::ssh::AuthMethod;
using holvex::ssh::AuthOutcome;
using holvex::ssh::AuthResult;
using holvex::ssh::ClientConfig;
using holvex::ssh::ConnectError;
using holvex::ssh::MethodSet;
using holvex::ssh::Session;

namespace {

constexpr const char* log_target = "holvex_desktop::forward::ssh::connection";

std::uint16_t port_of(const SSHConfig& hop) {
    return hop.port.value_or(default_ssh_port);
}

// Runs file work on the blocking pool, never on an I/O thread.
template <class F>
auto off_io_thread(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
    if (!holvex::core::Runtime::current()) co_return f();
    auto running = holvex::core::spawn_blocking(std::move(f));
    co_return co_await std::move(running);
}

// The key type a host-key algorithm signs with.
std::string_view key_type_of_algorithm(std::string_view algorithm) {
    if (algorithm == "rsa-sha2-512" || algorithm == "rsa-sha2-256") return "ssh-rsa";
    return algorithm;
}

// Puts the algorithms of the key types recorded for a host first (in record
// order), as OpenSSH does: a server with several host keys then presents the
// one that is known, instead of a fresh type that would be refused.
std::vector<std::string> recorded_types_first(const std::vector<std::string>& algorithms,
                                              const std::vector<std::string>& recorded) {
    std::vector<std::string> ordered;
    for (const auto& type : recorded)
        for (const auto& algorithm : algorithms)
            if (key_type_of_algorithm(algorithm) == type && std::ranges::find(ordered, algorithm) == ordered.end())
                ordered.push_back(algorithm);
    for (const auto& algorithm : algorithms)
        if (std::ranges::find(ordered, algorithm) == ordered.end()) ordered.push_back(algorithm);
    return ordered;
}

// The shared configuration, or a copy of it whose host-key list favours the
// key types known_hosts records for this hop.
asio::awaitable<std::shared_ptr<const ClientConfig>> config_for_hop(const SSHConfig& hop,
                                                                    std::shared_ptr<const ClientConfig> config) {
    auto looking_up = off_io_thread([host = hop.host, port = port_of(hop)] {
        return holvex::ssh::recorded_key_types(holvex::ssh::default_known_hosts_files(), host, port);
    });
    auto recorded = co_await std::move(looking_up);
    // An unreadable file is refused by the host-key check itself.
    if (!recorded || recorded->empty()) co_return config;
    auto ordered = recorded_types_first(config->preferred.host_key, *recorded);
    if (ordered == config->preferred.host_key) co_return config;
    auto copy = std::make_shared<ClientConfig>(*config);
    copy->preferred.host_key = std::move(ordered);
    co_return copy;
}

void report_first_use(const holvex::ssh::HostKeyAcceptance& acceptance) {
    std::vector<holvex::core::log::Field> fields{
        {"host", acceptance.host_name}, {"key_type", acceptance.key_type}, {"fingerprint", acceptance.fingerprint}};
    if (acceptance.record_error) {
        fields.emplace_back("err", acceptance.record_error->debug());
        holvex::core::log::warn(log_target, "accepted an unknown host key, but could not record it", std::move(fields));
        return;
    }
    fields.emplace_back("known_hosts", acceptance.recorded_in.string());
    holvex::core::log::warn(log_target, "accepted and recorded an unknown host key", std::move(fields));
}

// Identification, key exchange and authentication over an open stream.
asio::awaitable<std::expected<Session, ConnectError>> open_session(const SSHConfig& hop,
                                                                   std::unique_ptr<holvex::core::ByteStream> stream,
                                                                   std::shared_ptr<const ClientConfig> config) {
    auto handler = std::make_shared<const SshClientHandler>(hop);
    auto configuring = config_for_hop(hop, std::move(config));
    auto hop_config = co_await std::move(configuring);
    auto connecting =
        Session::connect(std::move(stream), std::move(hop_config), SshClientHandler::host_key_check(handler));
    auto session = co_await std::move(connecting);
    if (!session) co_return std::unexpected(std::move(session).error());
    auto authenticating = authenticate(hop, *session);
    if (auto authenticated = co_await std::move(authenticating); !authenticated)
        co_return std::unexpected(ConnectError{std::move(authenticated).error()});
    co_return std::move(*session);
}

// Opens the stream to a hop: a TCP connection, or a channel of the hop before.
using OpenedStream = std::expected<std::unique_ptr<holvex::core::ByteStream>, ConnectError>;
using OpenStream = std::function<asio::awaitable<OpenedStream>()>;

// One try at a hop's session, holding a place among its server's set-ups
// from the connect until the session is authenticated or has failed (or
// until the connect has taken too long).
asio::awaitable<std::expected<Session, ConnectError>> try_set_up(const SSHConfig& hop, const OpenStream& open_stream,
                                                                 const std::shared_ptr<const ClientConfig>& config) {
    auto taking = take_setup_place(hop.host, port_of(hop));
    auto place = std::make_shared<SetupPlace>(co_await std::move(taking));
    asio::steady_timer connect_hold(co_await asio::this_coro::executor, max_connect_hold);
    connect_hold.async_wait([place](const boost::system::error_code& ec) {
        if (!ec) place->release();
    });
    auto opening = open_stream();
    auto stream = co_await std::move(opening);
    connect_hold.cancel();
    if (!stream) co_return std::unexpected(std::move(stream).error());
    auto setting_up = open_session(hop, std::move(*stream), config);
    co_return co_await std::move(setting_up);
}

// The pause before retry number `retry` (from 0): doubling from the first,
// and up to half as long again at random, so that the forwards a server
// turned away together do not all come back at the same moment.
std::chrono::milliseconds retry_pause(int retry) {
    const auto pause = first_retry_pause * (1 << retry);
    thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<std::chrono::milliseconds::rep> extra(0, pause.count() / 2);
    return pause + std::chrono::milliseconds(extra(random));
}

asio::awaitable<void> pause_for(std::chrono::milliseconds pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
}

// A hop's session. Only a connection the server dropped before the key
// exchange was over is tried again: that is how a loaded server sheds
// connections. Every other failure is the hop's error at once.
asio::awaitable<Result<Session>> set_up(const SSHConfig& hop, OpenStream open_stream,
                                        std::shared_ptr<const ClientConfig> config) {
    for (int retry = 0;; ++retry) {
        auto trying = try_set_up(hop, open_stream, config);
        auto session = co_await std::move(trying);
        if (session) co_return std::move(*session);
        if (!session.error().dropped_by_server || retry == max_setup_retries)
            co_return std::unexpected(std::move(session).error().error);
        auto pausing = pause_for(retry_pause(retry));
        co_await std::move(pausing);
    }
}

asio::awaitable<OpenedStream> tcp_stream(const std::string& host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    auto failed = [](std::string message) {
        return std::unexpected(ConnectError{holvex::core::Error(std::move(message))});
    };
    // The resolver would read an empty name as the local host.
    if (host.empty()) co_return failed(asio::error::make_error_code(asio::error::host_not_found).message());
    tcp::resolver resolver(ex);
    boost::system::error_code ec;
    auto addresses = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed(ec.message());
    if (addresses.empty()) co_return failed("could not resolve to any address");
    tcp::socket socket(ex);
    ec = co_await holvex::platform::connect_close_on_exec(socket, addresses);
    // A reset can only follow a completed handshake: the server took the
    // connection and dropped it at once, before we saw it connected.
    if (ec)
        co_return std::unexpected(ConnectError{holvex::core::Error(ec.message()), ec == asio::error::connection_reset});
    co_return std::make_unique<holvex::core::TcpStream>(std::move(socket), holvex::core::Acknowledge::at_once);
}

asio::awaitable<OpenedStream> channel_stream(Session& previous, const SSHConfig& hop) {
    const std::uint16_t port = port_of(hop);
    auto tunnelling = previous.open_direct_tcpip(hop.host, port, hop.host, port);
    auto channel = co_await std::move(tunnelling);
    if (!channel) co_return std::unexpected(ConnectError{std::move(channel).error()});
    co_return std::make_unique<holvex::ssh::Channel>(std::move(*channel));
}

// The text of a method set the hop's kind is not in.
holvex::core::Error no_valid_method(MethodSet methods) {
    return holvex::core::Error("Failed to connect. No valid authentication methods are available. Available methods: " +
                               methods.to_string());
}

asio::awaitable<Status> authenticate_with_agent(const std::string& user, MethodSet methods, Session& session) {
    if (!methods.contains(AuthMethod::publickey)) co_return std::unexpected(no_valid_method(methods));
    auto connecting = agent::connect_agent();
    HOLVEX_CO_TRY(auto agent_client, co_await std::move(connecting));
    auto listing = agent_client->request_identities();
    HOLVEX_CO_TRY(auto identities, co_await std::move(listing));
    for (auto& identity : identities) {
        auto algorithm = holvex::ssh::signature_algorithm(identity.key_type);
        if (!algorithm) continue;
        auto key_blob = identity.key_blob;
        auto signer = holvex::ssh::agent_signer(agent_client, std::move(identity));
        auto trying = session.authenticate_publickey(user, *algorithm, std::move(key_blob), std::move(signer));
        HOLVEX_CO_TRY(auto result, co_await std::move(trying));
        if (result.outcome == AuthOutcome::success) co_return Status{};
        if (result.outcome == AuthOutcome::session_closed) break;
    }
    co_return fail("Failed to connect");
}

// Answers every non-empty prompt with the password and every empty one with an empty text.
std::vector<std::string> answers_for(const holvex::ssh::InfoRequest& request, const std::string& password) {
    std::vector<std::string> answers;
    for (const auto& prompt : request.prompts) answers.push_back(prompt.text.empty() ? std::string() : password);
    return answers;
}

asio::awaitable<Status> authenticate_keyboard_interactive(const std::string& user, const std::string& password,
                                                          Session& session) {
    auto starting = session.keyboard_interactive_start(user);
    HOLVEX_CO_TRY(AuthResult result, co_await std::move(starting));
    while (result.outcome == AuthOutcome::info_request) {
        auto responding = session.keyboard_interactive_respond(answers_for(*result.info, password));
        HOLVEX_CO_TRY(result, co_await std::move(responding));
    }
    if (result.outcome == AuthOutcome::success) co_return Status{};
    co_return fail("Failed to connect");
}

asio::awaitable<Status> authenticate_with_password(const std::string& user, const std::string& password,
                                                   MethodSet methods, Session& session) {
    if (methods.contains(AuthMethod::password)) {
        auto trying = session.authenticate_password(user, password);
        HOLVEX_CO_TRY(auto result, co_await std::move(trying));
        if (result.outcome == AuthOutcome::success) co_return Status{};
        co_return fail("Failed to connect");
    }
    if (methods.contains(AuthMethod::keyboard_interactive)) {
        auto interacting = authenticate_keyboard_interactive(user, password, session);
        co_return co_await std::move(interacting);
    }
    co_return std::unexpected(no_valid_method(methods));
}

}  // namespace

asio::awaitable<Status> SshClientHandler::check_server_key(const holvex::ssh::HostKey& key) const {
    auto checking = off_io_thread([host = hop_.host, port = port_of(hop_), blob = key.blob] {
        return holvex::ssh::check_host_key(holvex::ssh::default_known_hosts_files(), host, port, blob);
    });
    HOLVEX_CO_TRY(auto acceptance, co_await std::move(checking));
    if (acceptance.first_use) report_first_use(acceptance);
    co_return Status{};
}

holvex::ssh::HostKeyCheck SshClientHandler::host_key_check(std::shared_ptr<const SshClientHandler> handler) {
    return [handler = std::move(handler)](const holvex::ssh::HostKey& key) { return handler->check_server_key(key); };
}

asio::awaitable<Status> authenticate(const SSHConfig& hop, Session& session) {
    HOLVEX_CO_TRY(auto password, login_password(hop));
    auto asking = session.authenticate_none(hop.user);
    HOLVEX_CO_TRY(auto none, co_await std::move(asking));
    if (none.outcome == AuthOutcome::success) co_return Status{};
    // A session closed before the answer counts as a failure without methods.
    const MethodSet methods = none.outcome == AuthOutcome::failure ? none.methods : MethodSet{};
    if (methods.empty()) co_return fail("Failed to connect, no authentication methods available");
    if (password) {
        auto trying = authenticate_with_password(hop.user, *password, methods, session);
        co_return co_await std::move(trying);
    }
    auto trying = authenticate_with_agent(hop.user, methods, session);
    co_return co_await std::move(trying);
}

asio::awaitable<Result<Session>> connect(const SSHConfig& hop, std::shared_ptr<const ClientConfig> config) {
    auto setting_up = set_up(
        hop, [&hop] { return tcp_stream(hop.host, port_of(hop)); }, std::move(config));
    co_return co_await std::move(setting_up);
}

asio::awaitable<Result<Session>> connect_with_session(const SSHConfig& hop, Session previous,
                                                      std::shared_ptr<const ClientConfig> config) {
    auto setting_up = set_up(
        hop, [&] { return channel_stream(previous, hop); }, std::move(config));
    auto session = co_await std::move(setting_up);
    // From here the channel alone keeps the previous session in service.
    previous = Session();
    co_return session;
}

asio::awaitable<Result<Session>> connect_hops(ClientConfig config, const SshConnection& connection) {
    if (connection.connections.empty()) co_return fail("No connections");
    for (const auto& hop : connection.connections) HOLVEX_CO_TRY_VOID(login_password(hop));
    auto shared = std::make_shared<const ClientConfig>(std::move(config));
    const auto& hops = connection.connections;
    auto first = connect(hops.front(), shared);
    HOLVEX_CO_TRY(auto session, co_await std::move(first));
    for (std::size_t i = 1; i < hops.size(); ++i) {
        auto next = connect_with_session(hops[i], std::move(session), shared);
        HOLVEX_CO_TRY(session, co_await std::move(next));
    }
    co_return session;
}

}  // namespace holvex_desktop::forward::ssh::connection
