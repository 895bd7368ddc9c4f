#pragma once

// An HTTPS update server for tests (tests/support/update_server.py, Python's
// own HTTP server and TLS): 127.0.0.1 on a kernel-chosen port, a certificate
// from a test CA of its own, replies set per path while it runs, and the
// targets of the requests it got. Stopped when the object goes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace holvex::test {

struct UpdateReply {
    std::optional<unsigned> status = 200;  // none: nothing is answered
    std::string body{};
    std::map<std::string, std::string> headers{};
    std::optional<std::uint64_t> announce{};  // announces this length, then sends zeros
    std::optional<std::uint64_t> length{};    // announced in place of the body's own
    bool hold = false;                        // after the body, the connection is held until the client goes
    std::optional<unsigned> trickle_ms{};     // the body goes one byte every so many milliseconds

    static UpdateReply of(unsigned status, std::string body = {}) {
        return {.status = status, .body = std::move(body)};
    }
    static UpdateReply text(std::string body) { return of(200, std::move(body)); }
    static UpdateReply redirect(unsigned status, std::string location) {
        return {.status = status, .headers = {{"Location", std::move(location)}}};
    }
    static UpdateReply announcing(std::uint64_t length) { return {.announce = length}; }
    // Takes the request and never answers.
    static UpdateReply silent() { return {.status = std::nullopt, .hold = true}; }
    // Announces `length` bytes, sends `start` and then nothing more.
    static UpdateReply stalling(std::string start, std::uint64_t length) {
        return {.body = std::move(start), .length = length, .hold = true};
    }
    static UpdateReply trickling(std::string body, unsigned every_ms) {
        return {.body = std::move(body), .trickle_ms = every_ms};
    }
};

class UpdateServer {
public:
    // The certificate names these hosts (by default the loopback addresses and localhost).
    explicit UpdateServer(const std::vector<std::string>& dns_names = {"localhost"},
                          const std::vector<std::string>& ip_addresses = {"127.0.0.1", "::1"});

    // Every path without a reply answers 404.
    void reply(const std::string& path, UpdateReply reply);

    std::string url(const std::string& path) const;  // https://127.0.0.1:PORT/path
    // The CA certificate file, for SSL_CERT_FILE.
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    // The target (path and query) of the next request, in order of arrival.
    std::optional<std::string> next_request(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void write_routes();

    TempDir dir_{"holvex-update-server"};
    TestCa ca_;
    std::map<std::string, UpdateReply> routes_;
    std::optional<Subprocess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace holvex::test
