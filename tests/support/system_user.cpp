/*
 * Creates a throwaway system account with useradd, its home a temporary folder, sets a random
 * password by feeding chpasswd on standard input, and deletes the account with userdel on
 * destruction.
 */
#include "support/system_user.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <stdexcept>

#include "support/subprocess.hpp"

namespace holvex::test {

namespace {

std::string random_hex(std::size_t bytes) {
    std::random_device random;
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", random() & 0xff);
    return out;
}

}  // namespace

SystemUser::SystemUser() {
    static std::atomic<int> made{0};
    // The pid and a per-process counter keep names distinct, e.g. holvex-4242-0 then
    // holvex-4242-1.
    name_ = fmt::format("holvex-{}-{}", ::getpid(), made++);
    // 12 random bytes give 24 hex characters.
    password_ = random_hex(12);
    const auto created = run_process(
        {"/usr/sbin/useradd", "--no-create-home", "--home-dir", home_.path().string(), "--shell", "/bin/sh", name_});
    if (created.exit_code != 0) throw std::runtime_error("useradd failed for " + name_);
    if (run_process({"/usr/sbin/chpasswd"}, name_ + ":" + password_ + "\n").exit_code != 0) {
        // A throwing constructor runs no destructor, so the account is removed here.
        run_process({"/usr/sbin/userdel", name_});
        throw std::runtime_error("chpasswd failed for " + name_);
    }
}

SystemUser::~SystemUser() {
    run_process({"/usr/sbin/userdel", name_});
}

}  // namespace holvex::test
