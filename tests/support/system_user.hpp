#pragma once

// A user account of this machine made for one test, with a password of its
// own and its home in a temporary folder, for peers that check a login
// against the system's accounts (sshd's password authentication). Removed
// when the object goes. Needs root, as CI's test run has.
//
//   holvex::test::SystemUser user;
//   log in as user.name() with user.password()

#include <string>

#include "support/temp_dir.hpp"

namespace holvex::test {

class SystemUser {
public:
    // Throws std::runtime_error when the account cannot be made.
    SystemUser();
    ~SystemUser();
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }

private:
    TempDir home_{"holvex-user-home"};
    std::string name_;
    std::string password_;
};

}  // namespace holvex::test
