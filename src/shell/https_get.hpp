#pragma once

// A single HTTPS GET: the server's certificate and host name are verified
// against the system's trust store (OpenSSL's default paths, so that
// $SSL_CERT_FILE and $SSL_CERT_DIR can name others). A redirect is never
// followed: it is an error naming where it pointed.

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

// Fails for a URL that is not https, for any network or TLS failure, for a
// redirect, and for a body larger than `max_body` bytes (found from its
// announced length before it is read, or while reading it).
core::awaitable<core::Result<HttpsReply>> https_get(std::string url, std::size_t max_body);

}  // namespace holvex::shell
