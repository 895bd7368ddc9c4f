#include "ssh/auth.hpp"

#include <fmt/format.h>

namespace holvex::ssh {

MethodSet MethodSet::from_names(const std::vector<std::string>& names) {
    MethodSet set;
    for (auto& name : names) {
        if (name == "none") set.insert(AuthMethod::none);
        else if (name == "password") set.insert(AuthMethod::password);
        else if (name == "publickey") set.insert(AuthMethod::publickey);
        else if (name == "hostbased") set.insert(AuthMethod::hostbased);
        else if (name == "keyboard-interactive") set.insert(AuthMethod::keyboard_interactive);
    }
    return set;
}

std::string MethodSet::to_string() const {
    static const std::pair<AuthMethod, const char*> names[] = {
        {AuthMethod::none, "NONE"},
        {AuthMethod::password, "PASSWORD"},
        {AuthMethod::publickey, "PUBLICKEY"},
        {AuthMethod::hostbased, "HOSTBASED"},
        {AuthMethod::keyboard_interactive, "KEYBOARD_INTERACTIVE"},
    };
    std::vector<std::string> members;
    for (auto& [method, name] : names)
        if (contains(method)) members.emplace_back(name);
    return fmt::format("MethodSet({})", fmt::join(members, " | "));
}

}  // namespace holvex::ssh
