// Known-hosts lines and host patterns: the text before the first NUL byte is
// a file, the text after it a host name to look up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/known_hosts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const auto text = input.substr(0, split);
    const auto name = split == std::string_view::npos ? std::string_view("host.example") : input.substr(split + 1);
    if (auto entry = holvex::ssh::parse_known_hosts_line(text); entry && *entry) {
        (void)holvex::ssh::known_hosts_names_match((*entry)->hosts, name);
        (void)holvex::ssh::lookup_host_key(text, name, (*entry)->key_blob);
    }
    (void)holvex::ssh::known_hosts_names_match(text, name);
    static const holvex::ssh::Bytes key = holvex::ssh::WireWriter().string("ssh-ed25519").string("0123").take();
    (void)holvex::ssh::lookup_host_key(text, name, key);
    return 0;
}
