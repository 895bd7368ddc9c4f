/*
 * Implements the public Session handle and the authentication steps of SessionCore. Each public
 * method checks that the handle holds a session, builds its request bytes with WireWriter, then
 * awaits the matching SessionCore coroutine through core::run_on_strand, so that the core's state
 * is touched only on its strand. SessionCore::auth_exchange sends one request and waits on
 * state_signal_ until the transport task queues a reply in auth_inbox_ or the session closes. The
 * publickey and keyboard-interactive steps build on it. Requests that carry a password or
 * keyboard-interactive answers are wiped after the exchange.
 */
#include "ssh/session.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/run_on_strand.hpp"
#include "ssh/messages.hpp"
#include "ssh/session_core.hpp"

namespace holvex::ssh {
namespace asio = boost::asio;

namespace {

// A server asking without end would keep a login going for ever.
constexpr std::uint32_t max_keyboard_interactive_rounds = 32;

// An outcome rather than an error: callers that return a Result hand it back as a value, so an
// absent or ended session reads as session_closed instead of a failure.
AuthResult closed_result() {
    return AuthResult{AuthOutcome::session_closed};
}

// The common start of every USERAUTH_REQUEST: the message byte, the user, the service
// "ssh-connection" and the method name. Each method appends its own fields after it.
Bytes userauth_header(std::string_view user, std::string_view method) {
    return WireWriter(Message::userauth_request).string(user).string("ssh-connection").string(method).take();
}

}  // namespace

// Authentication on the session's strand.

asio::awaitable<AuthResult> SessionCore::auth_exchange(Bytes request, bool keyboard_interactive) {
    // send() drops payloads once the session is closed, so there would be no reply to wait for.
    if (closed_) co_return closed_result();
    // The server ignores requests after success; there would be no answer to wait for.
    if (authenticated_) co_return AuthResult{AuthOutcome::success};
    // One reply is taken for each request; dispatch on the transport task queues the replies in
    // auth_inbox_ in the order they arrive.
    send(request);
    while (auth_inbox_.empty() && !closed_) co_await state_signal_.wait();
    // If the loop ends with the inbox still empty, it ended on closed_, so the session is gone.
    if (auth_inbox_.empty()) co_return closed_result();
    Bytes reply = std::move(auth_inbox_.front());
    auth_inbox_.pop_front();
    // A reply that cannot be parsed ends the whole session with a protocol error, because the
    // requests and replies can no longer be kept in step.
    auto result = parse_auth_reply(reply, keyboard_interactive);
    if (!result) {
        close(result.error(), DisconnectReason::protocol_error);
        co_return closed_result();
    }
    co_return *result;
}

asio::awaitable<core::Result<AuthResult>> SessionCore::keyboard_interactive(Bytes request, bool start) {
    // Rounds are counted per login. A start resets the count to 0 and each response adds 1, so 32
    // responses pass and the 33rd (33 > 32) fails before anything is sent.
    keyboard_interactive_rounds_ = start ? 0 : keyboard_interactive_rounds_ + 1;
    if (keyboard_interactive_rounds_ > max_keyboard_interactive_rounds)
        co_return core::fail(fmt::format("the server asked more than {} rounds of keyboard-interactive questions",
                                         max_keyboard_interactive_rounds));
    co_return co_await auth_exchange(std::move(request), true);
}

asio::awaitable<core::Result<AuthResult>> SessionCore::auth_publickey(std::string user, std::string algorithm,
                                                                      Bytes public_key, Signer signer) {
    // These are the same checks as in auth_exchange, made here before the signer is called so that
    // it does not sign for nothing.
    if (closed_) co_return closed_result();
    if (authenticated_) co_return AuthResult{AuthOutcome::success};
    // The fields after the message byte are built once and used twice: in the data to be signed
    // and in the request itself. The true flag marks a request that carries a signature.
    Bytes fields = WireWriter()
                       .string(user)
                       .string("ssh-connection")
                       .string("publickey")
                       .boolean(true)
                       .string(algorithm)
                       .string(ByteView(public_key))
                       .take();
    // The signed data is the session identifier as a string, the request's message byte, then the
    // same fields. This binds the signature to this request and to the session's first key
    // exchange.
    Bytes to_sign = WireWriter().string(ByteView(session_id_)).byte(Message::userauth_request).raw(fields).take();
    // A failing signer returns its error without anything being sent.
    HOLVEX_CO_TRY(auto signature, co_await signer(to_sign));
    Bytes request = WireWriter(Message::userauth_request).raw(fields).string(ByteView(signature)).take();
    co_return co_await auth_exchange(std::move(request), false);
}

// The public handle: each call runs on the session's strand.

asio::awaitable<std::expected<Session, ConnectError>> Session::connect(std::unique_ptr<core::ByteStream> stream,
                                                                       std::shared_ptr<const ClientConfig> config,
                                                                       HostKeyCheck check) {
    auto ex = co_await asio::this_coro::executor;
    // The SessionUse is made before start. If start fails, no handle is returned and dropping
    // `use` closes the session through ~SessionUse.
    auto session = std::make_shared<SessionCore>(ex, std::move(stream), std::move(config), std::move(check));
    auto use = std::make_shared<SessionUse>(session);
    // Runs the identification exchange, the first key exchange and the service request on the
    // strand.
    auto started = co_await core::run_on_strand(session->strand(), session->start());
    if (!started) co_return std::unexpected(std::move(started).error());
    co_return Session(std::move(use));
}

asio::awaitable<core::Result<AuthResult>> Session::authenticate_none(std::string user) {
    // A default-constructed handle has no use_ and answers as a closed session.
    if (!use_) co_return closed_result();
    // A local shared_ptr keeps the core alive for the whole await.
    auto session = use_->core;
    co_return co_await core::run_on_strand(session->strand(),
                                           session->auth_exchange(userauth_header(user, "none"), false));
}

asio::awaitable<core::Result<AuthResult>> Session::authenticate_password(std::string user, std::string password) {
    if (!use_) co_return closed_result();
    auto session = use_->core;
    WireWriter w;
    // The false flag marks a plain password rather than a password change. The password follows as
    // a string.
    w.raw(userauth_header(user, "password")).boolean(false).string(password);
    auto request = w.take();
    auto result = co_await core::run_on_strand(session->strand(), session->auth_exchange(request, false));
    // The caller's copy of the request holds the password, so it is wiped once the answer is in.
    OPENSSL_cleanse(request.data(), request.size());
    co_return result;
}

asio::awaitable<core::Result<AuthResult>> Session::authenticate_publickey(std::string user, std::string algorithm,
                                                                          Bytes public_key, Signer signer) {
    if (!use_) co_return closed_result();
    auto session = use_->core;
    // The request is built and signed on the strand, because the signed data needs session_id_.
    co_return co_await core::run_on_strand(
        session->strand(),
        session->auth_publickey(std::move(user), std::move(algorithm), std::move(public_key), std::move(signer)));
}

asio::awaitable<core::Result<AuthResult>> Session::keyboard_interactive_start(std::string user,
                                                                              std::string submethods) {
    if (!use_) co_return closed_result();
    auto session = use_->core;
    WireWriter w;
    // The empty string fills the language tag field, and the submethods follow it. start=true
    // resets the round count.
    w.raw(userauth_header(user, "keyboard-interactive")).string("").string(submethods);
    co_return co_await core::run_on_strand(session->strand(), session->keyboard_interactive(w.take(), true));
}

asio::awaitable<core::Result<AuthResult>> Session::keyboard_interactive_respond(std::vector<std::string> answers) {
    if (!use_) co_return closed_result();
    auto session = use_->core;
    WireWriter w(Message::userauth_info_response);
    // An INFO_RESPONSE carries the number of answers, then each answer as a string.
    w.uint32(static_cast<std::uint32_t>(answers.size()));
    for (auto& answer : answers) w.string(answer);
    auto request = w.take();
    auto result = co_await core::run_on_strand(session->strand(), session->keyboard_interactive(request, false));
    // Wipes the answers once the round's reply has arrived.
    OPENSSL_cleanse(request.data(), request.size());
    co_return result;
}

asio::awaitable<core::Result<Channel>> Session::open_direct_tcpip(std::string host, std::uint32_t port,
                                                                  std::string originator_host,
                                                                  std::uint32_t originator_port) {
    // Unlike the auth calls, a missing session is an error here, because there is no outcome value
    // to return.
    if (!use_) co_return core::fail("no session");
    auto session = use_->core;
    // These are the direct-tcpip fields: the target host and port, then the originator's address
    // and port.
    Bytes fields = WireWriter().string(host).uint32(port).string(originator_host).uint32(originator_port).take();
    HOLVEX_CO_TRY(auto state, co_await core::run_on_strand(session->strand(),
                                                           session->open_channel(std::move(fields), "direct-tcpip")));
    // The channel holds its own share of use_, so the session stays up while the channel is held.
    co_return Channel(use_, std::move(state));
}

asio::awaitable<void> Session::disconnect() {
    if (!use_) co_return;
    auto session = use_->core;
    // close runs on the strand and sends DISCONNECT when the writer already encrypts. It ends the
    // session for every handle.
    co_await core::run_on_strand(session->strand(), session->close_async(core::Error("disconnected by the client")));
}

// Read without the strand: closed_flag is the atomic that close sets.
bool Session::is_closed() const {
    return !use_ || use_->core->closed_flag;
}
// These getters read the copies kept under shared_mutex_, so they can be called from any thread.
std::optional<core::Error> Session::close_reason() const {
    return use_ ? use_->core->reason() : std::nullopt;
}
Negotiated Session::algorithms() const {
    return use_ ? use_->core->algorithms() : Negotiated{};
}
std::string Session::server_identification() const {
    return use_ ? use_->core->server_identification() : "";
}

}  // namespace holvex::ssh
