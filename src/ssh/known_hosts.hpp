#pragma once

// OpenSSH known_hosts records: parsing, lookup of a host's key, and the
// host-key policy (refuse a changed or revoked key, trust a new host or key
// type on first use and record it in the user's file).
//
// The file functions block on file I/O: call them off the I/O threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

enum class KnownHostsMarker { none, cert_authority, revoked };

struct KnownHostsEntry {
    KnownHostsMarker marker = KnownHostsMarker::none;
    std::string hosts;     // the host pattern list, or one hashed name "|1|salt|hash", as written
    std::string key_type;  // e.g. "ssh-ed25519"
    Bytes key_blob;        // the public key in SSH wire form
};

// One line of a known_hosts file (its line end may be included). Nothing for
// blank and comment lines; an error for a malformed line, which a lookup skips.
core::Result<std::optional<KnownHostsEntry>> parse_known_hosts_line(std::string_view line);

// Whether a host field names `host_name`, with OpenSSH's rules: a hashed name
// matches by HMAC-SHA1 under its salt; a pattern list matches when one of its
// patterns does ('*' and '?' wildcards, case-insensitive) and no negated
// pattern ("!pattern") does.
bool known_hosts_names_match(std::string_view hosts, std::string_view host_name);

// The name a host is looked up and recorded under: the lower-cased host for
// port 22, "[host]:port" otherwise.
std::string known_hosts_name(std::string_view host, std::uint16_t port);

// The outcome for one key; when several records name the host, the later
// value in this order wins (a revoked key is refused whatever else is recorded).
enum class HostKeyStatus {
    unknown,     // no host key recorded for the host
    other_type,  // host keys of other types recorded for the host, none of this type
    mismatch,    // records of this key type for the host, none with this key
    match,       // a record with this key
    revoked,     // the key is marked @revoked for the host
};

// Looks a key up in the text of one known_hosts file. @cert-authority and
// @revoked lines are not host keys: they neither match nor conflict with one.
HostKeyStatus lookup_host_key(std::string_view known_hosts_text, std::string_view host_name, ByteView key_blob);

// The key type named at the head of a key blob.
core::Result<std::string> key_type_of(ByteView key_blob);
// "SHA256:" and the unpadded base64 of the blob's SHA-256, as OpenSSH shows it.
std::string sha256_fingerprint(ByteView key_blob);
// A known_hosts line without line end: "<name> <type> <base64 blob>".
std::string known_hosts_line(std::string_view host_name, std::string_view key_type, ByteView key_blob);

struct KnownHostsFiles {
    std::filesystem::path user;    // read, and appended with new hosts
    std::filesystem::path system;  // read only
};

// ~/.ssh/known_hosts (home from HOME, else the password database; empty when
// there is no home, which reads as no records) and /etc/ssh/ssh_known_hosts.
KnownHostsFiles default_known_hosts_files();

// What the caller reports when a key was accepted.
struct HostKeyAcceptance {
    bool first_use = false;  // no record of this host or key type: accepted on first use (log a WARN)
    std::string host_name;   // as looked up and recorded
    std::string key_type;
    std::string fingerprint;
    std::filesystem::path recorded_in;        // on first use: the file appended
    std::optional<core::Error> record_error;  // on first use: recording failed, the key is still accepted
};

// The host-key check of a session: a key recorded for the host is accepted;
// a key that differs from the records of its type, or is revoked, is refused
// with an error naming the host and key type; a host without a record is
// accepted and appended to the user's file (creating its folder with mode 0700
// and the file with mode 0600). A key of a type not recorded for a host that
// has keys of other types is refused like a changed key, as OpenSSH does: else
// anyone in the middle could offer a fresh key type and be trusted. A missing
// file reads as empty; an unreadable one refuses the key.
core::Result<HostKeyAcceptance> check_host_key(const KnownHostsFiles& files, std::string_view host, std::uint16_t port,
                                               ByteView key_blob);

// The host key types recorded for a host, in file order (user file first),
// each once. A session puts host-key algorithms of these types first, so that
// a server with several host keys presents one that is recorded.
core::Result<std::vector<std::string>> recorded_key_types(const KnownHostsFiles& files, std::string_view host,
                                                          std::uint16_t port);

}  // namespace holvex::ssh
