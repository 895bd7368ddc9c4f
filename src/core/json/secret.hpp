#pragma once

// A secret of the model (a password, an inline kubeconfig) and the JSON
// forms of the variant that holds it.

#include <string>
#include <string_view>

#include "core/json/binding.hpp"

namespace holvex::core::json {

// A secret as the model holds it: its clear text or, when its protected form
// cannot be opened on this machine (another user or machine, a lost key,
// damaged text), that protected text exactly as it was read, so that every
// save writes it back unchanged until the secret is entered again.
class Secret {
public:
    Secret() = default;
    Secret(std::string clear) : text_(std::move(clear)) {}
    Secret(const char* clear) : text_(clear) {}
    static Secret unreadable(std::string sealed) {
        Secret secret(std::move(sealed));
        secret.readable_ = false;
        return secret;
    }

    // The clear text; null when the secret cannot be read here.
    const std::string* clear() const { return readable_ ? &text_ : nullptr; }
    // The protected text of a secret that cannot be read here; null otherwise.
    const std::string* unreadable() const { return readable_ ? nullptr : &text_; }

    bool operator==(const Secret&) const = default;

private:
    std::string text_;
    bool readable_ = true;
};

// The keys of a variant whose one field is a secret: one for its clear text,
// one for its protected text.
struct SecretKeys {
    std::string_view clear;
    std::string_view sealed;
};

// Reads the variant's fields: an object with either key, or an array holding
// the clear text. A clear value wins over a protected one; a protected one is
// opened with the decoder's codec and is kept unreadable when that fails (or
// when there is no codec, as for the front end's form). `expected` is the
// variant's expectation text.
DecodeStatus read_secret_variant(Decoder& d, Secret& out, std::string_view expected, SecretKeys keys);

// Writes the variant's fields. With a codec (the file form) the secret is
// protected: clear text sealed, an unreadable one as it was read. Without a
// codec (the front end's form) clear text stays clear and an unreadable
// secret keeps its protected text, under the protected key, for the front end
// to hand back unchanged.
boost::json::value write_secret_variant(const Secret& v, SecretKeys keys, WriteContext& ctx);

}  // namespace holvex::core::json
