/*
 * Checks a server's host key against OpenSSH-style known_hosts files and records keys seen for the
 * first time. Lines are parsed into entries. Host fields are matched either as comma-separated
 * wildcard patterns with negation, or as salted HMAC-SHA1 hashes. The statuses of all matching
 * lines in the user and system files are folded into one by taking the greatest. check_host_key
 * turns that status into an error or an acceptance, and appends a line to the user file for an
 * unknown host; recorded_key_types lists the key types already stored for a host.
 */
#include "ssh/known_hosts.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/base64.hpp"

namespace holvex::ssh {
namespace {

// Fields are separated by spaces and tabs only.
constexpr std::string_view blanks = " \t";
constexpr std::string_view hash_magic = "|1|";
// Both the salt and the hash of a hashed host field must decode to this many bytes, the SHA-1
// length.
constexpr std::size_t sha1_size = 20;

// ASCII-only and independent of the locale, so host-name comparison does not vary with the
// environment.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

// Splits off the next blank-separated field.
std::string_view next_field(std::string_view& rest) {
    // For rest = "  web  ssh-ed25519", returns "web" and leaves rest as "  ssh-ed25519". When only
    // blanks remain, rest is emptied and an empty field is returned, which callers read as a
    // missing field.
    const auto start = rest.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const auto end = std::min(rest.find_first_of(blanks), rest.size());
    auto field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

// '*' and '?' wildcards; backtracks only to the last '*', so the cost stays
// proportional to the product of the lengths.
bool wildcard_match(std::string_view text, std::string_view pattern) {
    // star is the pattern position of the last '*', and star_text is the text position it was last
    // tried at. On a mismatch, that '*' absorbs one more text character.
    std::size_t t = 0, p = 0;
    std::size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Trace for text "abc" and pattern "a*c". 'a' matches, then '*' is recorded at text 1.
            // 'c' fails against 'b', so the star swallows 'b' and retries at text 2, where 'c'
            // matches.
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing '*'s match nothing; any other pattern left over means the text ended too early.
    return p == pattern.size();
}

bool hashed_name_matches(std::string_view hashed, std::string_view host_name) {
    // Called only after the "|1|" prefix was seen. The rest is the base64 salt, a '|', then the
    // base64 hash.
    hashed.remove_prefix(hash_magic.size());
    const auto bar = hashed.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = core::base64_decode(hashed.substr(0, bar));
    auto hash = core::base64_decode(hashed.substr(bar + 1));
    if (!salt || !hash || salt->size() != sha1_size || hash->size() != sha1_size) return false;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_size = 0;
    // The HMAC-SHA1 of the exact host name, keyed with the salt, must equal the stored hash. The
    // name must already be in known_hosts_name form, such as "[host]:2222".
    if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
              reinterpret_cast<const unsigned char*>(host_name.data()), host_name.size(), mac.data(), &mac_size))
        return false;
    return mac_size == sha1_size && std::equal(hash->begin(), hash->end(), mac.begin());
}

// Any matching negated pattern rejects the whole list at once, whatever its position; otherwise
// one positive match suffices. For "*.lan,!db.lan", "web.lan" matches and "db.lan" does not. A
// list of only negations never matches.
bool pattern_list_matches(std::string_view patterns, std::string_view host_name) {
    bool positive = false;
    while (true) {
        const auto comma = patterns.find(',');
        auto pattern = patterns.substr(0, comma);
        if (!pattern.empty() && pattern.front() == '!') {
            if (wildcard_match(host_name, pattern.substr(1))) return false;
        } else if (wildcard_match(host_name, pattern)) {
            positive = true;
        }
        if (comma == std::string_view::npos) return positive;
        patterns.remove_prefix(comma + 1);
    }
}

std::string os_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

// The file's text; nothing when it does not exist.
core::Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
    // An empty path, as when no home folder is known, reads as an absent file.
    if (path.empty()) return std::optional<std::string>();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a missing folder on the way to it, means no records rather than an
        // error.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return core::fail(fmt::format("cannot read {}: {}", path.string(), os_text(errno)));
    }
    std::string text;
    char chunk[16384];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // Interrupted reads are retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may change it.
            const int error_number = errno;
            ::close(fd);
            return core::fail(fmt::format("cannot read {}: {}", path.string(), os_text(error_number)));
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

core::Status append_record(const std::filesystem::path& path, std::string_view line) {
    if (path.empty()) return core::fail("cannot record the host key: there is no home folder for known_hosts");
    const auto fail_with = [&](int error_number) {
        return core::fail(fmt::format("cannot record the host key in {}: {}", path.string(), os_text(error_number)));
    };
    const auto folder = path.parent_path();
    // Only the immediate folder is created, with owner-only access; a folder that already exists
    // is accepted.
    if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail_with(errno);
    // Opened for appending and created owner-only, so existing records are never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail_with(errno);
    std::string_view rest = line;
    while (!rest.empty()) {
        // write may take only part of the text, so the loop continues from where it stopped, and
        // interrupted writes are retried.
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error_number = errno;
            ::close(fd);
            return fail_with(error_number);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // An error from close is reported as well, since a failed write may surface only there.
    if (::close(fd) != 0) return fail_with(errno);
    return {};
}

std::filesystem::path home_folder() {
    // HOME wins when set and non-empty, then the password database. Otherwise the path is empty,
    // which makes the user file read as absent.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

}  // namespace

// The key type is the first string of a public key blob; a missing or empty one counts as
// malformed.
core::Result<std::string> key_type_of(ByteView key_blob) {
    WireReader reader(key_blob);
    auto type = reader.text();
    if (!type || type->empty()) return core::fail("malformed public key: no key type");
    return std::move(*type);
}

// Returns nothing for blank and comment lines, and an error for malformed ones. Trailing CR and LF
// are stripped first, so CRLF files parse like LF ones.
core::Result<std::optional<KnownHostsEntry>> parse_known_hosts_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string_view rest = line;
    auto field = next_field(rest);
    if (field.empty() || field.front() == '#') return std::optional<KnownHostsEntry>();
    KnownHostsEntry entry;
    // An optional marker comes first and moves the host field to the next position.
    if (field.front() == '@') {
        if (field == "@cert-authority")
            entry.marker = KnownHostsMarker::cert_authority;
        else if (field == "@revoked")
            entry.marker = KnownHostsMarker::revoked;
        else
            return core::fail(fmt::format("unknown marker {}", field));
        field = next_field(rest);
        if (field.empty()) return core::fail("marker without host names");
    }
    entry.hosts = field;
    entry.key_type = next_field(rest);
    if (entry.key_type.empty()) return core::fail("line without a key");
    // The next field is the base64 key blob; anything after it, such as a comment, is ignored.
    auto blob = core::base64_decode(next_field(rest));
    if (!blob || blob->empty()) return core::fail("key that is not base64");
    HOLVEX_TRY(auto blob_type, key_type_of(*blob));
    // The type written on the line must equal the type inside the blob, so a line cannot claim one
    // type for a key of another.
    if (blob_type != entry.key_type)
        return core::fail(fmt::format("key type {} does not match its key ({})", entry.key_type, blob_type));
    entry.key_blob = std::move(*blob);
    return std::optional<KnownHostsEntry>(std::move(entry));
}

bool known_hosts_names_match(std::string_view hosts, std::string_view host_name) {
    // A hashed field holds one name. Any other field starting with '|' is a form not understood
    // here and never matches.
    if (hosts.starts_with(hash_magic)) return hashed_name_matches(hosts, host_name);
    if (hosts.starts_with('|')) return false;
    return pattern_list_matches(hosts, host_name);
}

std::string known_hosts_name(std::string_view host, std::uint16_t port) {
    // Port 22 gives the bare lowercase host, and other ports the bracket form: Example.org on 2222
    // becomes "[example.org]:2222".
    if (port == 22) return lowercase(host);
    return fmt::format("[{}]:{}", lowercase(host), port);
}

namespace {

// Calls `use` with every well-formed plain host-key record naming `host_name`
// (@cert-authority lines skipped, @revoked ones passed on).
template <class Use>
void for_each_record(std::string_view text, std::string_view host_name, Use use) {
    while (!text.empty()) {
        // The last line may lack a newline, and min keeps both the end and the skip inside the
        // text.
        const auto end = std::min(text.find('\n'), text.size());
        auto parsed = parse_known_hosts_line(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        // Malformed lines and comments are skipped without error.
        if (!parsed || !*parsed) continue;
        const auto& entry = **parsed;
        if (entry.marker == KnownHostsMarker::cert_authority) continue;
        if (known_hosts_names_match(entry.hosts, host_name)) use(entry);
    }
}

}  // namespace

// A key with no readable type is reported as unknown.
HostKeyStatus lookup_host_key(std::string_view known_hosts_text, std::string_view host_name, ByteView key_blob) {
    auto key_type = key_type_of(key_blob);
    if (!key_type) return HostKeyStatus::unknown;
    const Bytes key(key_blob.begin(), key_blob.end());
    HostKeyStatus status = HostKeyStatus::unknown;
    for_each_record(known_hosts_text, host_name, [&](const KnownHostsEntry& entry) {
        // A plain line of another type counts as other_type. A line of the same type counts as
        // match or mismatch by comparing whole blobs.
        HostKeyStatus line_status = HostKeyStatus::other_type;
        if (entry.marker == KnownHostsMarker::revoked) {
            // A revoked line counts only when it names this exact key; otherwise it adds nothing.
            line_status = entry.key_blob == key ? HostKeyStatus::revoked : HostKeyStatus::unknown;
        } else if (entry.key_type == *key_type) {
            line_status = entry.key_blob == key ? HostKeyStatus::match : HostKeyStatus::mismatch;
        }
        // The result is the greatest status in HostKeyStatus's declaration order, so one line can
        // outweigh any number of lower ones.
        status = std::max(status, line_status);
    });
    return status;
}

std::string sha256_fingerprint(ByteView key_blob) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(key_blob.data(), key_blob.size(), digest.data());
    auto text = core::base64_encode(digest);
    while (!text.empty() && text.back() == '=') text.pop_back();
    // A 32-byte digest base64-encodes to 44 characters ending in one '='. That '=' is dropped,
    // leaving 43 after the prefix.
    return "SHA256:" + text;
}

std::string known_hosts_line(std::string_view host_name, std::string_view key_type, ByteView key_blob) {
    // The line carries no line end; the caller adds it.
    return fmt::format("{} {} {}", host_name, key_type, core::base64_encode(key_blob));
}

KnownHostsFiles default_known_hosts_files() {
    const auto home = home_folder();
    // With no home folder the user path is empty. Reading then treats the user file as absent, and
    // recording fails with its own message.
    return {home.empty() ? std::filesystem::path() : home / ".ssh" / "known_hosts", "/etc/ssh/ssh_known_hosts"};
}

core::Result<HostKeyAcceptance> check_host_key(const KnownHostsFiles& files, std::string_view host, std::uint16_t port,
                                               ByteView key_blob) {
    HostKeyAcceptance acceptance;
    acceptance.host_name = known_hosts_name(host, port);
    auto key_type = key_type_of(key_blob);
    if (!key_type)
        return core::fail(fmt::format("Host key verification failed for {}: malformed host key", acceptance.host_name));
    acceptance.key_type = *key_type;
    acceptance.fingerprint = sha256_fingerprint(key_blob);

    // Only an existing file that cannot be read fails the check; absent files count as empty.
    HOLVEX_TRY(auto user_text, read_if_present(files.user));
    HOLVEX_TRY(auto system_text, read_if_present(files.system));
    // Statuses from the two files fold the same way as lines within one file.
    const auto status = std::max(lookup_host_key(user_text.value_or(""), acceptance.host_name, key_blob),
                                 lookup_host_key(system_text.value_or(""), acceptance.host_name, key_blob));
    switch (status) {
        case HostKeyStatus::revoked:
            return core::fail(fmt::format("Host key verification failed: the {} host key of {} ({}) is revoked",
                                          acceptance.key_type, acceptance.host_name, acceptance.fingerprint));
        case HostKeyStatus::mismatch:
            return core::fail(fmt::format(
                "Host key verification failed: the {} host key of {} ({}) differs from the one recorded in known_hosts",
                acceptance.key_type, acceptance.host_name, acceptance.fingerprint));
        case HostKeyStatus::other_type:
            return core::fail(fmt::format(
                "Host key verification failed: {} offered a {} host key ({}), but known_hosts records only keys of "
                "other types for it",
                acceptance.host_name, acceptance.key_type, acceptance.fingerprint));
        // A known key is accepted without touching the file.
        case HostKeyStatus::match: return acceptance;
        case HostKeyStatus::unknown: break;
    }
    // An unknown host is accepted on first use, and its key is appended to the user file.
    acceptance.first_use = true;
    acceptance.recorded_in = files.user;
    std::string record;
    // A last line without its line end must not run into the new record.
    if (user_text && !user_text->empty() && user_text->back() != '\n') record += '\n';
    record += known_hosts_line(acceptance.host_name, acceptance.key_type, key_blob) + "\n";
    // A failed write does not refuse the key. The error is kept in record_error and the acceptance
    // is still returned.
    if (auto appended = append_record(files.user, record); !appended)
        acceptance.record_error = std::move(appended.error());
    return acceptance;
}

core::Result<std::vector<std::string>> recorded_key_types(const KnownHostsFiles& files, std::string_view host,
                                                          std::uint16_t port) {
    const auto name = known_hosts_name(host, port);
    std::vector<std::string> types;
    // The user file comes first, then the system file, so types appear in that order with
    // duplicates dropped.
    for (const auto* path : {&files.user, &files.system}) {
        HOLVEX_TRY(auto text, read_if_present(*path));
        for_each_record(text.value_or(""), name, [&](const KnownHostsEntry& entry) {
            // Only unmarked lines count. Revoked keys are not listed, and cert-authority lines
            // were already skipped.
            if (entry.marker == KnownHostsMarker::none && std::ranges::find(types, entry.key_type) == types.end())
                types.push_back(entry.key_type);
        });
    }
    return types;
}

}  // namespace holvex::ssh
