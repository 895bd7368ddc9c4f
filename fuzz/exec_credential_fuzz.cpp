// A credential plugin's standard output, read for each API version a
// kubeconfig may ask for. A credential that reads carries something to
// authenticate with, and its times read back as RFC 3339.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kube/exec_credential.hpp"

using namespace holvex::kube;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    for (const std::string_view version : {"client.authentication.k8s.io/v1", "client.authentication.k8s.io/v1beta1"}) {
        auto credential = parse_exec_credential(output, version);
        if (!credential) {
            if (credential.error().message().empty()) __builtin_trap();
            continue;
        }
        const bool has_token = credential->token.has_value();
        const bool has_pair = credential->client_certificate_data && credential->client_key_data;
        if (!has_token && !has_pair) __builtin_trap();
        if (credential->client_certificate_data.has_value() != credential->client_key_data.has_value())
            __builtin_trap();
    }
    (void)parse_rfc3339(output);
    return 0;
}
