#pragma once

// Server host keys and the check of their signature over the exchange hash.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

struct HostKey {
    // The key type of the blob: "ssh-ed25519" or "ssh-rsa".
    std::string type;
    // The public key in SSH wire form, as known_hosts stores it (base64 of it).
    Bytes blob;
};

// Asked during every key exchange; an error refuses the key and ends the
// connection with that error.
using HostKeyCheck = std::function<boost::asio::awaitable<core::Status>(const HostKey&)>;

// Reads the key type from a public key blob.
core::Result<HostKey> parse_host_key(ByteView blob);

// Checks `signature_blob` (string algorithm, string signature) over `data`
// with the key in `key_blob`, for the negotiated host-key `algorithm`.
core::Status verify_host_signature(std::string_view algorithm, ByteView key_blob, ByteView signature_blob,
                                   ByteView data);

}  // namespace holvex::ssh
