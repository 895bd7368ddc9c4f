/*
 * Builds, encodes and parses KEXINIT messages and picks the algorithms both sides support. The
 * client's message is built from its preferences, with the strict key-exchange marker added only
 * on the first exchange. negotiate then takes, for each category, the first client entry the
 * server also offers, and skips MACs for AEAD ciphers. It also works out whether strict ordering
 * applies and whether a guessed server packet must be dropped.
 */
#include "ssh/kexinit.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>

#include "ssh/messages.hpp"

namespace holvex::ssh {

Bytes KexInit::encode() const {
    WireWriter w(Message::kexinit);
    // The field order is fixed by the message layout and must match the order parse reads. The
    // trailing zero is the reserved word.
    w.raw(cookie)
        .name_list(kex)
        .name_list(host_key)
        .name_list(cipher_c2s)
        .name_list(cipher_s2c)
        .name_list(mac_c2s)
        .name_list(mac_s2c)
        .name_list(compression_c2s)
        .name_list(compression_s2c)
        .name_list(language_c2s)
        .name_list(language_s2c)
        .boolean(first_kex_follows)
        .uint32(0);
    return w.take();
}

core::Result<KexInit> KexInit::parse(ByteView payload) {
    WireReader r(payload);
    HOLVEX_TRY(auto type, r.byte());
    if (Message(type) != Message::kexinit) return core::fail("not a KEXINIT message");
    KexInit k;
    // The cookie is a fixed 16 bytes with no length prefix.
    HOLVEX_TRY(auto cookie, r.raw(16));
    std::copy(cookie.begin(), cookie.end(), k.cookie.begin());
    // Reads the ten name-lists in wire order, so this list of pointers must stay in the same order
    // that encode writes them.
    for (auto* list : {&k.kex, &k.host_key, &k.cipher_c2s, &k.cipher_s2c, &k.mac_c2s, &k.mac_s2c, &k.compression_c2s,
                       &k.compression_s2c, &k.language_c2s, &k.language_s2c}) {
        HOLVEX_TRY(*list, r.name_list());
    }
    HOLVEX_TRY(k.first_kex_follows, r.boolean());
    // The reserved word is still read, so a message cut short before it fails; its value is
    // ignored.
    HOLVEX_TRY(auto reserved, r.uint32());
    (void)reserved;
    return k;
}

KexInit client_kexinit(const AlgorithmPreferences& preferred, bool first_exchange) {
    KexInit k;
    RAND_bytes(k.cookie.data(), static_cast<int>(k.cookie.size()));
    k.kex = preferred.kex;
    if (first_exchange) k.kex.push_back(strict_kex_client);
    k.host_key = preferred.host_key;
    // Both directions offer the same lists, and the language lists stay empty.
    k.cipher_c2s = k.cipher_s2c = preferred.cipher;
    k.mac_c2s = k.mac_s2c = preferred.mac;
    k.compression_c2s = k.compression_s2c = preferred.compression;
    return k;
}

namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The client's order decides. With client {a,b} and server {b,a}, a is chosen, because it is the
// first client entry the server lists.
core::Result<std::string> choose(const char* what, const std::vector<std::string>& client,
                                 const std::vector<std::string>& server) {
    for (auto& name : client)
        if (contains(server, name)) return name;
    return core::fail(
        fmt::format("no matching {} found: client {} server {}", what, fmt::join(client, ","), fmt::join(server, ",")));
}

bool is_aead(const std::string& cipher) {
    return cipher == "chacha20-poly1305@openssh.com" || cipher == "aes256-gcm@openssh.com";
}

}  // namespace

core::Result<Negotiated> negotiate(const KexInit& client, const KexInit& server) {
    Negotiated n;
    std::vector<std::string> client_kex;
    // The marker is dropped here so it can never be chosen as the key-exchange method.
    for (auto& name : client.kex)
        if (name != strict_kex_client) client_kex.push_back(name);
    HOLVEX_TRY(n.kex, choose("key exchange method", client_kex, server.kex));
    HOLVEX_TRY(n.host_key, choose("host key type", client.host_key, server.host_key));
    HOLVEX_TRY(n.cipher_c2s, choose("cipher", client.cipher_c2s, server.cipher_c2s));
    HOLVEX_TRY(n.cipher_s2c, choose("cipher", client.cipher_s2c, server.cipher_s2c));
    // An AEAD cipher carries its own integrity check, so no MAC is chosen and the MAC field stays
    // empty. A missing common MAC then does not fail negotiation for that direction.
    if (!is_aead(n.cipher_c2s)) {
        HOLVEX_TRY(n.mac_c2s, choose("MAC", client.mac_c2s, server.mac_c2s));
    }
    if (!is_aead(n.cipher_s2c)) {
        HOLVEX_TRY(n.mac_s2c, choose("MAC", client.mac_s2c, server.mac_s2c));
    }
    HOLVEX_TRY(n.compression_c2s, choose("compression method", client.compression_c2s, server.compression_c2s));
    HOLVEX_TRY(n.compression_s2c, choose("compression method", client.compression_s2c, server.compression_s2c));
    // Strict ordering applies only when both sides announce it, each with its own marker.
    n.strict_kex = contains(client.kex, strict_kex_client) && contains(server.kex, strict_kex_server);
    // The server's guess is its first kex entry and its first host-key entry. If either differs
    // from what was chosen, the packet the server sent ahead must be ignored. The emptiness checks
    // guard the front() calls.
    if (server.first_kex_follows && !server.kex.empty() && !server.host_key.empty())
        n.ignore_guessed_packet = server.kex.front() != n.kex || server.host_key.front() != n.host_key;
    return n;
}

}  // namespace holvex::ssh
