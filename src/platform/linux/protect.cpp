// AES-256-GCM under a per-user key file.
// Protected form: version (1) | nonce (12) | ciphertext | tag (16); the
// version byte is authenticated as associated data.

#include "platform/protect.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace holvex::platform {

namespace {

// Stored as the first byte of each protected form; unprotect refuses any other value before it
// reads the key.
constexpr std::uint8_t version = 1;
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

using Key = std::array<std::uint8_t, key_size>;

// Closes the descriptor on every path out of a key read or write, early returns included.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

core::Error os_error(const std::string& what, const std::filesystem::path& path) {
    return core::Error(what + " " + path.string() + ": " + std::strerror(errno));
}

core::Result<Key> read_key(const std::filesystem::path& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) return core::fail(os_error("could not open the protection key", path));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return core::fail(os_error("could not examine the protection key", path));
    // The key must be a regular file owned by the effective user, with no group or other bits:
    // 0600 passes, 0640 fails.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return core::fail("the protection key " + path.string() + " is not a file private to the current user");
    Key key{};
    std::size_t got = 0;
    // Reads until all 32 bytes are in, retrying on EINTR; end of file or an error stops early and
    // leaves got short.
    while (got < key.size()) {
        const auto n = ::read(file.fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::uint8_t extra;
    // The file must hold exactly 32 bytes: a short file, or one with a further readable byte,
    // counts as damaged.
    if (got != key.size() || ::read(file.fd, &extra, 1) != 0)
        return core::fail("the protection key " + path.string() + " is damaged");
    return key;
}

core::Status write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const auto n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return core::fail(std::string("could not write the protection key: ") + std::strerror(errno));
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the key under a private temporary name and links it into place, so
// that no one ever sees a partial key and concurrent first uses agree on one.
core::Result<Key> create_key(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return core::fail("could not create " + path.parent_path().string() + ": " + ec.message());
    Key key{};
    std::array<std::uint8_t, 8> suffix{};
    if (RAND_bytes(key.data(), key_size) != 1 || RAND_bytes(suffix.data(), suffix.size()) != 1)
        return core::fail("could not make a protection key: no randomness");
    std::string name = "." + path.filename().string() + ".";
    // Each suffix byte becomes two lowercase hex digits, high nibble first, so the 8 bytes give 16
    // characters after the key file's name.
    for (auto b : suffix) name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
    const auto temporary = path.parent_path() / name;
    {
        // O_EXCL fails if the temporary name already exists; mode 0600 keeps the new key private
        // to this user.
        Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0) return core::fail(os_error("could not create the protection key", temporary));
        auto written = write_all(file.fd, key);
        // The key reaches the disk before it is linked under its real name.
        if (written && ::fsync(file.fd) != 0) written = core::fail(os_error("could not write", temporary));
        if (!written) {
            ::unlink(temporary.c_str());
            return core::fail(std::move(written).error());
        }
    }
    // link never replaces an existing path, so only one concurrent creator gets its key in place;
    // the temporary name is removed either way.
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int link_errno = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return key;
    // Another process linked its key first; that key is read instead, so both use the same one.
    if (link_errno == EEXIST) return read_key(path);
    errno = link_errno;
    return core::fail(os_error("could not create the protection key", path));
}

core::Result<Key> load_or_create_key(const std::filesystem::path& path) {
    struct stat st {};
    // Only a missing path leads to creation; any other lstat failure, or an existing path, goes to
    // read_key, which reports the problem.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return create_key(path);
    return read_key(path);
}

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

}  // namespace

core::Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data,
                                                const std::filesystem::path& key_file) {
    HOLVEX_TRY(const auto key, load_or_create_key(key_file));
    // Size of the protected form: for 5 bytes of data, 1 + 12 + 5 + 16 = 34 bytes.
    std::vector<std::uint8_t> out(1 + nonce_size + data.size() + tag_size);
    out[0] = version;
    std::uint8_t* nonce = out.data() + 1;
    std::uint8_t* body = nonce + nonce_size;
    if (RAND_bytes(nonce, nonce_size) != 1) return core::fail("could not protect data: no randomness");
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int final_n = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, out.data(), 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + n, &final_n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, body + data.size()) != 1)
        return core::fail("could not protect data");
    return out;
}

core::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> data,
                                                  const std::filesystem::path& key_file) {
    // The shortest accepted form is 29 bytes: version, nonce and tag around an empty body.
    if (data.size() < 1 + nonce_size + tag_size || data[0] != version)
        return core::fail("protected data of an unknown form");
    // read_key rather than load_or_create_key, so unprotecting never makes a new key.
    HOLVEX_TRY(const auto key, read_key(key_file));
    const std::uint8_t* nonce = data.data() + 1;
    const std::uint8_t* body = nonce + nonce_size;
    const std::size_t body_size = data.size() - 1 - nonce_size - tag_size;
    std::array<std::uint8_t, tag_size> tag{};
    std::memcpy(tag.data(), body + body_size, tag_size);
    std::vector<std::uint8_t> out(body_size);
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int final_n = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, data.data(), 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &n, body, static_cast<int>(body_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &final_n) != 1)
        return core::fail("protected data cannot be unprotected for this user");
    return out;
}

}  // namespace holvex::platform
