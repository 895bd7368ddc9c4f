#pragma once

// The numbers of the SSH protocol we send or read: message types, disconnect
// reasons, channel-open failure reasons, and the agent protocol's messages.

#include <cstdint>

namespace holvex::ssh {

enum class Message : std::uint8_t {
    disconnect = 1,
    ignore = 2,
    unimplemented = 3,
    debug = 4,
    service_request = 5,
    service_accept = 6,
    ext_info = 7,
    kexinit = 20,
    newkeys = 21,
    kex_init = 30,   // KEXDH_INIT / KEX_ECDH_INIT
    kex_reply = 31,  // KEXDH_REPLY / KEX_ECDH_REPLY
    userauth_request = 50,
    userauth_failure = 51,
    userauth_success = 52,
    userauth_banner = 53,
    userauth_info_request = 60,  // also PK_OK
    userauth_info_response = 61,
    global_request = 80,
    request_success = 81,
    request_failure = 82,
    channel_open = 90,
    channel_open_confirmation = 91,
    channel_open_failure = 92,
    channel_window_adjust = 93,
    channel_data = 94,
    channel_extended_data = 95,
    channel_eof = 96,
    channel_close = 97,
    channel_request = 98,
    channel_success = 99,
    channel_failure = 100,
};

// The ranges the protocol reserves, for a type as it came off the wire.
inline bool transport_generic(std::uint8_t type) {
    return type >= 1 && type <= 4;
}
inline bool kex_message(std::uint8_t type) {
    return type >= 20 && type <= 49;
}
// Key-exchange messages specific to the method (not KEXINIT or NEWKEYS).
inline bool kex_method_message(std::uint8_t type) {
    return type >= 30 && type <= 49;
}
inline bool userauth_message(std::uint8_t type) {
    return type >= 50 && type <= 79;
}
inline bool channel_message(std::uint8_t type) {
    return type >= static_cast<std::uint8_t>(Message::channel_open) &&
           type <= static_cast<std::uint8_t>(Message::channel_failure);
}

enum class DisconnectReason : std::uint32_t {
    protocol_error = 2,
    host_key_not_verifiable = 9,
    by_application = 11,
};

enum class OpenFailureReason : std::uint32_t {
    administratively_prohibited = 1,
};

enum class AgentMessage : std::uint8_t {
    failure = 5,
    request_identities = 11,
    identities_answer = 12,
    sign_request = 13,
    sign_response = 14,
    ssh2_failure = 30,
    ssh_com_failure = 102,
};

enum class AgentSignFlag : std::uint32_t {
    none = 0,
    rsa_sha2_512 = 4,
};

}  // namespace holvex::ssh
