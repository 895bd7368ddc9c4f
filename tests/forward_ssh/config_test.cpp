// The SSH client configuration: its fixed values, the lists with and without
// the unsafe setting, and the settings lock it reads the setting under.

#include "forward/ssh/config.hpp"

#include <gtest/gtest.h>

#include "config/app.hpp"
#include "core/task.hpp"
#include "support/run_async.hpp"

using holvex::core::Runtime;
using holvex::ssh::ClientConfig;
using holvex::test::run_for;
using holvex_desktop::config::app::AppConfig;
using holvex_desktop::config::app::AppConfigInner;
namespace config = holvex_desktop::forward::ssh::config;
using Names = std::vector<std::string>;

namespace {

// Starts from the default app settings, changes only enable_unsafe_ssh, and puts the result into a
// new App as its managed AppConfig, so the asynchronous client_config(App&) has a settings object
// to read the flag from.
std::shared_ptr<holvex::platform::App> app_with_setting(bool enable_unsafe_ssh) {
    auto inner = AppConfigInner::defaults();
    inner.settings.enable_unsafe_ssh = enable_unsafe_ssh;
    auto app = std::make_shared<holvex::platform::App>();
    app->manage(std::make_shared<AppConfig>("config.json", std::move(inner)));
    return app;
}

}  // namespace

// Only the safe variant is checked here. Each value must match exactly.
TEST(ClientConfig, FixedValues) {
    const ClientConfig c = config::client_config(false);
    EXPECT_EQ(c.identification, "SSH-2.0-holvex");
    EXPECT_EQ(c.rekey_after_bytes_sent, 1073741824u);
    EXPECT_EQ(c.rekey_after_bytes_received, 1073741824u);
    EXPECT_EQ(c.rekey_after_time, std::chrono::seconds(3600));
    EXPECT_EQ(c.keepalive_interval, std::chrono::seconds(30));
    EXPECT_EQ(c.keepalive_max, 3u);
    EXPECT_EQ(c.window_size, 2097152u);
    EXPECT_EQ(c.maximum_packet_size, 32768u);
}

// The setting only appends to two lists. Key exchange gets the two SHA-1 groups after the three
// modern entries, and host keys get ssh-rsa last. EXPECT_EQ compares the vectors element by
// element, so order counts too: a legacy entry moved ahead of a modern one fails.
TEST(ClientConfig, LegacyTailsOnlyWithTheSetting) {
    const Names modern_kex = {"curve25519-sha256", "curve25519-sha256@libssh.org", "diffie-hellman-group14-sha256"};
    const Names modern_host_key = {"ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256"};
    const Names ciphers = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr",
                           "aes128-ctr"};
    const Names macs = {"hmac-sha2-512-etm@openssh.com",
                        "hmac-sha2-256-etm@openssh.com",
                        "hmac-sha2-512",
                        "hmac-sha2-256",
                        "hmac-sha1-etm@openssh.com",
                        "hmac-sha1"};
    const Names compression = {"none", "zlib", "zlib@openssh.com"};

    const auto safe = config::client_config(false).preferred;
    EXPECT_EQ(safe.kex, modern_kex);
    EXPECT_EQ(safe.host_key, modern_host_key);

    const auto unsafe = config::client_config(true).preferred;
    Names legacy_kex = modern_kex;
    legacy_kex.insert(legacy_kex.end(), {"diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1"});
    Names legacy_host_key = modern_host_key;
    legacy_host_key.push_back("ssh-rsa");
    EXPECT_EQ(unsafe.kex, legacy_kex);
    EXPECT_EQ(unsafe.host_key, legacy_host_key);

    // The cipher, MAC and compression lists must be identical with and without the setting.
    for (const auto& p : {safe, unsafe}) {
        EXPECT_EQ(p.cipher, ciphers);
        EXPECT_EQ(p.mac, macs);
        EXPECT_EQ(p.compression, compression);
    }
}

// With the flag the key exchange list grows from 3 to 5 and the host key list from 3 to 4, which
// is the two and one entries appended above. An App managing no AppConfig gives the same key
// exchange list as client_config(false).
TEST(ClientConfig, ReadsTheSettingOfTheSharedSettings) {
    Runtime rt;
    for (bool flag : {false, true}) {
        auto app = app_with_setting(flag);
        auto built = run_for(rt, config::client_config(*app));
        ASSERT_TRUE(built);
        EXPECT_EQ(built->preferred.kex.size(), flag ? 5u : 3u);
        EXPECT_EQ(built->preferred.host_key.size(), flag ? 4u : 3u);
    }
    holvex::platform::App bare;
    auto defaults = run_for(rt, config::client_config(bare));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->preferred.kex, config::client_config(false).preferred.kex);
}

// The write lock is taken before the build is spawned, so the build has to queue. The test waits
// until waiting() reports that one waiter. Only then does it set the flag and drop the writer. A
// key exchange size of 5 proves the flag was read after the writer left. A later try_write
// succeeding proves the build gave its read lock back.
TEST(ClientConfig, WaitsForAWriterAndReleasesTheLock) {
    Runtime rt;
    auto app = app_with_setting(false);
    auto settings = app->state<AppConfig>();
    auto writer = settings->inner.try_write();
    ASSERT_TRUE(writer);
    auto building = holvex::core::spawn(rt, config::client_config(*app));
    ASSERT_TRUE(run_for(rt, holvex::test::eventually([&] { return settings->inner.waiting() == 1; })).value_or(false));
    // The change made under the write lock is the one the configuration sees.
    (*writer)->settings.enable_unsafe_ssh = true;
    writer.reset();
    auto built = run_for(rt, building.join());
    ASSERT_TRUE(built && *built);
    EXPECT_EQ((*built)->preferred.kex.size(), 5u);
    EXPECT_TRUE(settings->inner.try_write().has_value());
}
