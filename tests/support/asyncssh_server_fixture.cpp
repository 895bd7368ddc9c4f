/*
 * Starts the Python asyncssh test server as a child process, with command-line flags built from
 * the options. It then reads the child's standard output line by line until a PORT line reports
 * the listening port. A HOSTKEY line seen before that is kept as the host key. Port and host key
 * are set only in the constructor, so the accessors return what the first PORT line and the
 * HOSTKEY lines before it reported.
 */
#include "support/asyncssh_server_fixture.hpp"

#include <stdexcept>

namespace holvex::test {
namespace {

// Each option is passed only when it differs from its default or off state, so otherwise the
// script's own defaults apply; prompts add one --prompt pair per entry, in order.
std::vector<std::string> server_command(const AsyncsshServerOptions& o) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(HOLVEX_SOURCE_DIR) + "/tests/support/asyncssh_server.py",
        "--auth",           o.auth,
        "--user",           o.user,
        "--password",       o.password};
    for (const auto& prompt : o.prompts) argv.insert(argv.end(), {"--prompt", prompt});
    if (!o.authorized_keys.empty()) argv.insert(argv.end(), {"--authorized-keys", o.authorized_keys.string()});
    if (o.refuse_channels) argv.push_back("--refuse-channels");
    // The delay is sent as seconds with a fraction: 1500 ms becomes std::to_string(1.5), which is
    // "1.500000".
    if (o.channel_delay.count() > 0)
        argv.insert(argv.end(), {"--channel-delay", std::to_string(o.channel_delay.count() / 1000.0)});
    if (o.close_after_auth) argv.push_back("--close-after-auth");
    if (!o.kex.empty()) argv.insert(argv.end(), {"--kex", o.kex});
    if (!o.host_key_algs.empty()) argv.insert(argv.end(), {"--host-key-algs", o.host_key_algs});
    if (o.interactive) argv.push_back("--interactive");
    if (!o.banner.empty()) argv.insert(argv.end(), {"--banner", o.banner});
    if (o.endless_kbdint) argv.push_back("--endless-kbdint");
    if (!o.flood.empty()) argv.insert(argv.end(), {"--flood", o.flood});
    return argv;
}

}  // namespace

AsyncsshServer::AsyncsshServer(AsyncsshServerOptions options)
    : options_(std::move(options)), process_(server_command(options_), capturing_stdout()) {
    // The 20 s budget covers all lines together; each read waits only for the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_ == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is clamped at zero once the deadline has passed, so the wait is never
        // negative.
        auto line = process_.read_line(std::max(left, std::chrono::milliseconds(0)));
        // No line within the time left aborts construction; process_, already built, is destroyed
        // along with the half-built object.
        if (!line) throw std::runtime_error("the asyncssh test server did not start");
        // substr(8) skips the 8 characters of "HOSTKEY ", leaving "<type> <base64>"; the loop ends
        // at PORT, so only HOSTKEY lines before it are kept.
        if (line->starts_with("HOSTKEY ")) host_key_ = line->substr(8);
        // std::stoi throws if the text after "PORT " is not a number.
        if (line->starts_with("PORT ")) port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
    }
}

}  // namespace holvex::test
