#pragma once

// The KEXINIT message and the choice of algorithms from two of them.

#include <array>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "ssh/client_config.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

struct KexInit {
    std::array<std::uint8_t, 16> cookie{};
    std::vector<std::string> kex;
    std::vector<std::string> host_key;
    std::vector<std::string> cipher_c2s, cipher_s2c;
    std::vector<std::string> mac_c2s, mac_s2c;
    std::vector<std::string> compression_c2s, compression_s2c;
    std::vector<std::string> language_c2s, language_s2c;
    bool first_kex_follows = false;

    Bytes encode() const;
    // `payload` starts with the message number.
    static core::Result<KexInit> parse(ByteView payload);
};

// The client's KEXINIT for the given preferences, with a fresh random cookie.
KexInit client_kexinit(const AlgorithmPreferences& preferred, bool first_exchange);

struct Negotiated {
    std::string kex;
    std::string host_key;
    std::string cipher_c2s, cipher_s2c;
    std::string mac_c2s, mac_s2c;  // empty for AEAD ciphers
    std::string compression_c2s, compression_s2c;
    bool strict_kex = false;
    // The server sent a guessed key-exchange packet that must be ignored.
    bool ignore_guessed_packet = false;
};

core::Result<Negotiated> negotiate(const KexInit& client, const KexInit& server);

// The marker announcing strict key-exchange ordering.
inline constexpr const char* strict_kex_client = "kex-strict-c-v00@openssh.com";
inline constexpr const char* strict_kex_server = "kex-strict-s-v00@openssh.com";

}  // namespace holvex::ssh
