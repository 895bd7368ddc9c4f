// The agent reply parsers take whatever an agent sends.
#include <cstddef>
#include <cstdint>

#include "ssh/agent_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const holvex::ssh::ByteView body(data, size);
    if (auto identities = holvex::ssh::parse_agent_identities_reply(body)) {
        (void)holvex::ssh::kept_identities(std::move(*identities));
    }
    (void)holvex::ssh::parse_agent_sign_reply(body);
    return 0;
}
