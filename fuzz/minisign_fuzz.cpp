// minisign key and signature files: the input is read as both, and a
// signature that reads is checked against a fixed key over the input itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)holvex::shell::minisign::parse_public_key(input);
    (void)holvex::shell::minisign::parse_public_key_base64(input);
    if (auto signature = holvex::shell::minisign::parse_signature(input)) {
        holvex::shell::minisign::PublicKey key;
        key.key_id = signature->key_id;
        (void)holvex::shell::minisign::verify(key, *signature, input);
    }
    return 0;
}
