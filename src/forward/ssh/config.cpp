/*
 * Builds the SSH client configuration from fixed transport limits and algorithm preference lists.
 * The overload that takes the app reads the unsafe-SSH setting from the shared settings and passes
 * it to the overload that takes a flag.
 */
#include "forward/ssh/config.hpp"

#include "config/app.hpp"

namespace holvex_desktop::forward::ssh::config {

holvex::ssh::ClientConfig client_config(bool enable_unsafe_ssh) {
    holvex::ssh::ClientConfig config;
    config.identification = "SSH-2.0-holvex";
    // 1ull << 30 is 1 GiB in each direction; a rekey is also due after an hour.
    config.rekey_after_bytes_sent = 1ull << 30;
    config.rekey_after_bytes_received = 1ull << 30;
    config.rekey_after_time = std::chrono::seconds(3600);
    config.keepalive_interval = std::chrono::seconds(30);
    config.keepalive_max = 3;
    // The window is 2 MiB and the largest packet is 32 KiB.
    config.window_size = 2 * 1024 * 1024;
    config.maximum_packet_size = 32768;

    auto& preferred = config.preferred;
    preferred.kex = {"curve25519-sha256", "curve25519-sha256@libssh.org", "diffie-hellman-group14-sha256"};
    preferred.host_key = {"ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256"};
    if (enable_unsafe_ssh) {
        // Appended at the end, so they have the lowest preference and are chosen only when the
        // server offers nothing listed earlier.
        preferred.kex.insert(preferred.kex.end(), {"diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1"});
        preferred.host_key.push_back("ssh-rsa");
    }
    preferred.cipher = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr",
                        "aes128-ctr"};
    preferred.mac = {"hmac-sha2-512-etm@openssh.com",
                     "hmac-sha2-256-etm@openssh.com",
                     "hmac-sha2-512",
                     "hmac-sha2-256",
                     "hmac-sha1-etm@openssh.com",
                     "hmac-sha1"};
    // SSH picks the first listed algorithm the server also supports, so with "none" first,
    // compression is used only when the server refuses "none".
    preferred.compression = {"none", "zlib", "zlib@openssh.com"};
    return config;
}

boost::asio::awaitable<holvex::ssh::ClientConfig> client_config(holvex::platform::App& app) {
    bool enable_unsafe_ssh = false;
    // Without an AppConfig in the app state, the setting stays false.
    if (auto settings = app.state<holvex_desktop::config::app::AppConfig>()) {
        auto reading = settings->inner.read();
        // The guard lives only inside this block, so the read lock is released before the
        // configuration is built.
        auto guard = co_await std::move(reading);
        enable_unsafe_ssh = guard->settings.enable_unsafe_ssh;
    }
    co_return client_config(enable_unsafe_ssh);
}

}  // namespace holvex_desktop::forward::ssh::config
