#pragma once

// A single HTTPS GET: the server's certificate and host name are verified
// against the system's trust store (OpenSSL's default paths, so that
// $SSL_CERT_FILE and $SSL_CERT_DIR can name others). A redirect is never
// followed: it is an error naming where it pointed.

#include <chrono>
#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex::shell {

struct HttpsReply {
    unsigned status = 0;
    std::string reason;
    std::string body;
};

// Time limits of one request; connect and handshake as client-go's
// transport has them. A stage cut by its own limit or by what is left of the
// whole request's fails naming that limit.
struct HttpsTimeouts {
    std::chrono::milliseconds connect = std::chrono::seconds(30);  // resolving the host and connecting
    std::chrono::milliseconds tls_handshake = std::chrono::seconds(10);
    // Sending the request, and each wait for more of the reply.
    std::chrono::milliseconds stall = std::chrono::seconds(30);
    // From resolving the host to the last byte of the reply.
    std::chrono::milliseconds overall = std::chrono::minutes(1);
};

// Fails for a URL that is not https, for any network or TLS failure, for a
// limit of `timeouts` that runs out, for a redirect, and for a body larger
// than `max_body` bytes (found from its announced length before it is read,
// or while reading it).
core::awaitable<core::Result<HttpsReply>> https_get(std::string url, std::size_t max_body, HttpsTimeouts timeouts);

}  // namespace holvex::shell
