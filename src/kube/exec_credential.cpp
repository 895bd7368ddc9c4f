// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "kube/exec_credential.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <vector>

#include "core/time_limit.hpp"
#include "platform/process.hpp"

namespace holvex::kube {
namespace asio = boost::asio;
namespace json = boost::json;
using core::fail;
using core::Result;
using core::timed_out_after;

// The process's own environment, which plugin_environment copies so the plugin starts with
// everything this process has.
extern "C" char** environ;

namespace {

// 1 << 20 is 1048576 bytes; output_of stops reading at this size and fails, so a plugin that
// prints without end cannot grow memory without bound.
constexpr std::size_t max_plugin_output = 1 << 20;

// A key that is missing or holds anything but a JSON string counts as absent; callers comparing
// the result with a string therefore see a mismatch for a number or null.
std::optional<std::string> string_field(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
}

// The plugin's process, watched through a pidfd so that waiting for it never
// blocks a thread. Given up before it was reaped (a time limit, a cancelled
// request), it is killed and reaped in the background.
class PluginProcess {
public:
    PluginProcess(pid_t pid, asio::posix::stream_descriptor exit_watch)
        : pid_(pid), exit_watch_(std::move(exit_watch)) {}
    PluginProcess(const PluginProcess&) = delete;
    PluginProcess& operator=(const PluginProcess&) = delete;
    // pid_ is -1 only after exit_status has reaped the process, so only an unreaped plugin is
    // killed. The pidfd moves into a detached coroutine that reaps once the process has ended, so
    // the destructor never blocks.
    ~PluginProcess() {
        if (pid_ < 0) return;
        ::kill(pid_, SIGKILL);
        const auto executor = exit_watch_.get_executor();
        asio::co_spawn(executor, reap(pid_, std::move(exit_watch_)), asio::detached);
    }

    // The wait status once the process has ended.
    asio::awaitable<Result<int>> exit_status() {
        // The pidfd becomes readable when the process ends; if this wait fails or is cancelled,
        // pid_ stays set and the destructor still kills and reaps.
        auto [ec] = co_await exit_watch_.async_wait(asio::posix::stream_descriptor::wait_read,
                                                    asio::as_tuple(asio::use_awaitable));
        if (ec) co_return fail(ec.message());
        int status = 0;
        // The pidfd is readable once the process has ended: this does not wait.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) co_return fail(std::strerror(errno));
        // Marks the process reaped, so the destructor neither signals this pid again nor starts a
        // reaper.
        pid_ = -1;
        co_return status;
    }

private:
    // Takes the pid and pidfd by value so both outlive the PluginProcess that started it; the
    // wait's outcome is ignored and the WNOHANG waitpid reaps whatever has ended.
    static asio::awaitable<void> reap(pid_t pid, asio::posix::stream_descriptor exit_watch) {
        co_await exit_watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
        ::waitpid(pid, nullptr, WNOHANG);
    }

    pid_t pid_;
    asio::posix::stream_descriptor exit_watch_;
};

// The process environment with the plugin's own entries and the exec info
// that tells a plugin it may not prompt.
std::vector<std::string> plugin_environment(const ExecPlugin& plugin) {
    // A map keyed by name lets later writes replace earlier ones: plugin.env overrides inherited
    // variables, KUBERNETES_EXEC_INFO overrides both, and the result comes out sorted by name.
    std::map<std::string, std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        // An entry without '=' has no name to key on and is dropped.
        if (eq == std::string_view::npos) continue;
        env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [name, value] : plugin.env) env[name] = value;
    // For api_version client.authentication.k8s.io/v1 this serializes to
    // {"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","spec":{"interactive":false}}.
    json::object info{
        {"apiVersion", plugin.api_version}, {"kind", "ExecCredential"}, {"spec", json::object{{"interactive", false}}}};
    env["KUBERNETES_EXEC_INFO"] = json::serialize(info);
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// What the plugin printed, once it has ended successfully.
asio::awaitable<Result<std::string>> output_of(asio::posix::stream_descriptor& reader, PluginProcess& child,
                                               const std::string& command) {
    std::string output;
    boost::system::error_code ec;
    // With a capped dynamic buffer the read ends either with eof when the plugin closes its
    // stdout, or without error once output holds max_plugin_output bytes, so output of that size
    // or more is rejected.
    co_await asio::async_read(reader, asio::dynamic_buffer(output, max_plugin_output),
                              asio::redirect_error(asio::use_awaitable, ec));
    // Without an error the read stopped only because the buffer was full.
    if (!ec) co_return fail(fmt::format("credential plugin {} printed more than {} bytes", command, max_plugin_output));
    if (ec != asio::error::eof)
        co_return fail(fmt::format("cannot read credential plugin {}: {}", command, ec.message()));
    // The exit status is awaited only after the pipe has reached end of file.
    auto ended = co_await child.exit_status();
    if (!ended)
        co_return fail(fmt::format("cannot wait for credential plugin {}: {}", command, ended.error().message()));
    const int status = *ended;
    // Only a normal exit with status 0 succeeds; exit(1) gives "failed with exit status 1", a
    // SIGKILL gives "was ended by signal 9".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        co_return fail(
            WIFEXITED(status)
                ? fmt::format("credential plugin {} failed with exit status {}", command, WEXITSTATUS(status))
                : fmt::format("credential plugin {} was ended by signal {}", command, WTERMSIG(status)));
    }
    co_return output;
}

}  // namespace

// Accepts only YYYY-MM-DDTHH:MM:SS, an optional fraction whose digits are skipped, then Z or
// ±HH:MM and nothing after; anything else is nullopt.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view t) {
    // Reads exactly n decimal digits at pos; nullopt if the text is too short or any character is
    // not a digit.
    auto digits = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
        if (pos + n > t.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // The separator indexes are reached only when all six digit reads succeeded, which needs at
    // least 19 characters, because || stops at the first missing value.
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // date.ok() rejects days such as February 30; a second of 60 admits a leap second and simply
    // carries into the next minute in the sum below.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t pos = 19;
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    }
    seconds offset{0};
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
        ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        // For "+05:30" oh is 5 and om is 30, read at pos+1 and pos+4, with the colon at pos+3.
        auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
        if (!oh || !om || pos + 3 >= t.size() || t[pos + 3] != ':') return std::nullopt;
        offset = hours(*oh) + minutes(*om);
        // Subtracting the offset gives UTC: 12:00:00+02:00 becomes 10:00:00Z.
        if (t[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) return std::nullopt;
    const sys_seconds when = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - offset;
    // The clock counts nanoseconds, some 292 years either side of 1970: a
    // time past its range is as good as never, one before it as long past.
    constexpr auto latest = floor<seconds>(system_clock::time_point::max());
    constexpr auto earliest = ceil<seconds>(system_clock::time_point::min());
    // Clamping keeps the cast below within the nanosecond range; an expiry in year 9999 becomes
    // time_point::max().
    if (when > latest) return system_clock::time_point::max();
    if (when < earliest) return system_clock::time_point::min();
    return time_point_cast<system_clock::duration>(when);
}

// Checks the kind and the exact apiVersion before reading status, so an answer for another version
// is refused rather than misread.
Result<ExecCredential> parse_exec_credential(std::string_view text, std::string_view api_version) {
    boost::system::error_code ec;
    const json::value doc = json::parse(text, ec);
    if (ec || !doc.is_object()) return fail("the credential plugin did not print an ExecCredential object");
    const json::object& o = doc.as_object();
    if (string_field(o, "kind") != "ExecCredential")
        return fail("the credential plugin printed an object that is not an ExecCredential");
    // A missing apiVersion is nullopt, which never equals a string, and is reported as "".
    if (auto version = string_field(o, "apiVersion"); version != std::string(api_version))
        return fail(fmt::format("the credential plugin answered with apiVersion {:?}, not {:?}", version.value_or(""),
                                api_version));
    const auto* status = o.if_contains("status");
    if (status == nullptr || !status->is_object()) return fail("the credential plugin's ExecCredential has no status");
    const json::object& s = status->as_object();
    ExecCredential cred;
    cred.token = string_field(s, "token");
    cred.client_certificate_data = string_field(s, "clientCertificateData");
    cred.client_key_data = string_field(s, "clientKeyData");
    // A certificate and its key must come together; having both a token and a certificate is
    // allowed.
    if (cred.client_certificate_data.has_value() != cred.client_key_data.has_value())
        return fail(
            "the credential plugin gave a client certificate without its key, or a key without its certificate");
    if (!cred.token && !cred.client_certificate_data)
        return fail("the credential plugin gave neither a token nor a client certificate");
    // A missing expirationTimestamp leaves expiration empty; one that is present but unparsable is
    // an error rather than a credential without expiry.
    if (auto expiry = string_field(s, "expirationTimestamp")) {
        cred.expiration = parse_rfc3339(*expiry);
        if (!cred.expiration)
            return fail(fmt::format("the credential plugin gave an invalid expirationTimestamp {:?}", *expiry));
    }
    return cred;
}

asio::awaitable<Result<ExecCredential>> run_exec_plugin(asio::any_io_executor executor, ExecPlugin plugin,
                                                        std::chrono::milliseconds limit) {
    // Unsupported versions fail before any pipe or process is created.
    if (plugin.api_version != "client.authentication.k8s.io/v1" &&
        plugin.api_version != "client.authentication.k8s.io/v1beta1")
        co_return fail(fmt::format("credential plugin apiVersion {:?} is not supported", plugin.api_version));

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        co_return fail(fmt::format("cannot run credential plugin {}: {}", plugin.command, std::strerror(errno)));
    asio::posix::stream_descriptor reader(executor, out[0]);
    platform::SpawnOptions options;
    // stdin reads /dev/null so the plugin cannot prompt, stdout is the pipe's write end, and
    // stderr is this process's own so plugin messages stay visible.
    options.streams = {platform::ChildStream::file("/dev/null", O_RDONLY), platform::ChildStream::descriptor(out[1]),
                       platform::ChildStream::inherit()};
    options.environment = plugin_environment(plugin);
    auto pid = platform::spawn_process(plugin.command, plugin.args, options);
    ::close(out[1]);
    if (!pid) co_return fail(fmt::format("cannot run credential plugin {}: {}", plugin.command, pid.error().message()));
    // pidfd_open is called through syscall directly, passing no flags.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (pidfd < 0) {
        const int err = errno;
        // Killed this moment, it ends at once: the only wait that is not watched.
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
        co_return fail(fmt::format("cannot watch credential plugin {}: {}", plugin.command, std::strerror(err)));
    }
    // From here every return before exit_status completes leaves the destructor to kill and reap
    // the plugin.
    PluginProcess child(*pid, asio::posix::stream_descriptor(executor, pidfd));

    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(executor, limit);
    // The || operator waits for whichever finishes first and cancels the other: when the deadline
    // wins, output_of is cancelled and child, leaving scope, kills the plugin; index 1 is the
    // timer.
    auto outcome =
        co_await (output_of(reader, child, plugin.command) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1)
        co_return fail(fmt::format("credential plugin {} {}", plugin.command, timed_out_after(limit)));
    HOLVEX_CO_TRY(auto output, std::get<0>(std::move(outcome)));
    auto cred = parse_exec_credential(output, plugin.api_version);
    // The parse error keeps its message with the command appended in parentheses, such as "…
    // (aws)".
    if (!cred) co_return fail(fmt::format("{} ({})", cred.error().message(), plugin.command));
    co_return cred;
}

}  // namespace holvex::kube
