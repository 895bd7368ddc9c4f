// Keys and signatures made by Debian's minisign, read and checked by ours.

#include "shell/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"
#include "support/minisign_key.hpp"

namespace holvex::test {
namespace {

namespace minisign = shell::minisign;

// Returns one MinisignKey held in a function-local static, built on the first call and shared by
// every later test in this binary that signs or verifies with our key.
const MinisignKey& our_key() {
    static const MinisignKey key;
    return key;
}

// A second static MinisignKey, distinct from our_key's, for cases where a signature must come from
// a key other than the one it is verified against.
const MinisignKey& other_key() {
    static const MinisignKey key;
    return key;
}

// Goes through the base64 parse path. A parse failure throws, so the helper can return a plain
// PublicKey, and the uncaught exception fails whichever test called it.
minisign::PublicKey public_key(const MinisignKey& key) {
    auto parsed = minisign::parse_public_key_base64(key.public_key_base64());
    if (!parsed) throw std::runtime_error(parsed.error().message());
    return *parsed;
}

// Returns 300000 bytes where byte i is i*131 mod 251, e.g. i=2 gives 262 mod 251 = 11. Values lie
// in 0..250 and include zero bytes, so the data is binary rather than text. Every call gives the
// same bytes, which ChangedData relies on.
std::string binary_data() {
    std::string data(300000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    return data;
}

// The lines of a signature file, to change one of them.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each line is kept without its '\n'. Text after the last newline is dropped, so "a\nb" gives
    // {"a"}, and a trailing newline adds no empty last line.
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Ends every line with "\n", so text_of(lines_of(t)) gives t back whenever t ends in a newline.
std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST(Minisign, ThePublicKeyIdIsTheOneMinisignNames) {
    const auto& file = our_key().public_key_file();
    auto key = minisign::parse_public_key(file);
    ASSERT_TRUE(key) << key.error().message();
    // Its comment line ends with the id in hex, without leading zeros:
    // "untrusted comment: minisign public key <up to 16 hex digits>".
    const auto at = file.find("key ") + 4;
    // Both sides are parsed as hex numbers, so the comparison holds however many leading zeros
    // either text has or drops.
    EXPECT_EQ(std::stoull(file.substr(at, file.find('\n', at) - at), nullptr, 16),
              std::stoull(minisign::key_id_text(key->key_id), nullptr, 16));
    // The base64 key text has a fixed length; the build's settings test checks the same 152
    // characters.
    EXPECT_EQ(our_key().public_key_base64().size(), 152u);
}

// One parameter row: name becomes the test's name, form selects how sign makes the signature, and
// data is what is signed and verified.
struct Signed {
    const char* name;
    MinisignForm form;
    std::string data;
};

class MinisignSigned : public ::testing::TestWithParam<Signed> {};

TEST_P(MinisignSigned, VerifiesWhatMinisignSigned) {
    const auto& c = GetParam();
    auto signature = minisign::parse_signature(our_key().sign(c.data, c.form));
    ASSERT_TRUE(signature) << signature.error().message();
    // A legacy-form signature must parse as Algorithm::legacy; the prehashed form must parse as
    // Algorithm::prehashed.
    EXPECT_EQ(signature->algorithm,
              c.form == MinisignForm::legacy ? minisign::Algorithm::legacy : minisign::Algorithm::prehashed);
    EXPECT_EQ(signature->trusted_comment, "holvex test package");
    EXPECT_TRUE(minisign::verify(public_key(our_key()), *signature, c.data));
}

// The "empty" row checks that zero bytes of data sign and verify too. The lambda names each
// instance after its row, e.g. Forms/MinisignSigned.VerifiesWhatMinisignSigned/legacy.
INSTANTIATE_TEST_SUITE_P(Forms, MinisignSigned,
                         ::testing::Values(Signed{"prehashed", MinisignForm::prehashed, binary_data()},
                                           Signed{"legacy", MinisignForm::legacy, binary_data()},
                                           Signed{"empty", MinisignForm::prehashed, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// make is a std::function called inside the test body, so signing runs when a case runs, not while
// the parameter list is built.
struct Refusal {
    const char* name;
    // Gives the signature file's text and the data it is checked against.
    std::function<std::pair<std::string, std::string>()> make;
    std::string error;  // empty: the key id text of both keys is in it
};

class MinisignRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(MinisignRefused, IsRefusedWithItsReason) {
    const auto& c = GetParam();
    auto [text, data] = c.make();
    auto signature = minisign::parse_signature(text);
    // Every case must still parse, so each refusal comes from verify, not from the parser.
    ASSERT_TRUE(signature) << signature.error().message();
    auto verified = minisign::verify(public_key(our_key()), *signature, data);
    ASSERT_FALSE(verified);
    if (!c.error.empty()) {
        EXPECT_EQ(verified.error().message(), c.error);
    } else {
        // The empty-error case (AnotherKey) is checked against a message built with key_id_text,
        // so its hex format is the library's own.
        EXPECT_EQ(verified.error().message(),
                  "the signature was made with the key " + minisign::key_id_text(public_key(other_key()).key_id) +
                      ", not with the key " + minisign::key_id_text(public_key(our_key()).key_id));
    }
}

// Another key's signature wearing our key id.
std::string with_our_key_id(const std::string& other_signature) {
    auto lines = lines_of(other_signature);
    auto bytes = *core::base64_decode(lines[1]);
    const auto ours = public_key(our_key()).key_id;
    // Bytes 0 and 1 of the decoded signature line hold the algorithm id, as the algorithm lambda
    // below writes them, so the key id starts at offset 2. With our id copied there, the key-id
    // check passes and the refusal must come from the signature itself.
    std::copy(ours.begin(), ours.end(), bytes.begin() + 2);
    lines[1] = core::base64_encode(bytes);
    return text_of(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignRefused,
    ::testing::Values(
        Refusal{"ChangedData",
                [] {
                    auto data = binary_data();
                    auto text = our_key().sign(data);
                    // Flips the low bit of one byte after signing: byte 1000 is 1000*131 mod 251 =
                    // 229, which becomes 228.
                    data[1000] ^= 1;
                    return std::pair{text, data};
                },
                "the signature does not match the data"},
        Refusal{"ChangedLegacyData",
                [] {
                    // The two texts differ only in the case of their last letter, so the legacy
                    // form is checked against a one-byte change.
                    return std::pair{our_key().sign("package", MinisignForm::legacy), std::string("packagE")};
                },
                "the signature does not match the data"},
        Refusal{"AnotherKey",
                [] {
                    return std::pair{other_key().sign("package"), std::string("package")};
                },
                ""},
        Refusal{"AnotherKeyUnderOurKeyId",
                [] {
                    return std::pair{with_our_key_id(other_key().sign("package")), std::string("package")};
                },
                "the signature does not match the data"},
        Refusal{"ChangedTrustedComment",
                [] {
                    auto lines = lines_of(our_key().sign("package"));
                    // The replaced line is still a well-formed trusted comment, so parsing
                    // succeeds. Only the global signature, which covers the trusted comment,
                    // fails.
                    lines[2] = "trusted comment: holvex test package, version 99";
                    return std::pair{text_of(lines), std::string("package")};
                },
                "the trusted comment's signature does not verify"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Minisign, LineEndsMayBeCarriageReturnLineFeed) {
    auto lines = lines_of(our_key().sign("package"));
    std::string text;
    // Every line, the last included, ends in "\r\n", so parsing must accept a '\r' before each
    // '\n'.
    for (const auto& line : lines) text += line + "\r\n";
    auto signature = minisign::parse_signature(text);
    ASSERT_TRUE(signature) << signature.error().message();
    EXPECT_TRUE(minisign::verify(public_key(our_key()), *signature, "package"));
}

TEST(Minisign, TextThatIsNoSignatureFileIsRefused) {
    const auto good = lines_of(our_key().sign("package"));
    auto replaced = [&](std::size_t index, const std::string& line) {
        auto lines = good;
        lines[index] = line;
        return text_of(lines);
    };
    // Rewrites only the first two bytes of the decoded signature line. Its length stays 74 bytes,
    // so only the algorithm check can refuse it.
    auto algorithm = [&](const char* id) {
        auto bytes = *core::base64_decode(good[1]);
        bytes[0] = static_cast<std::uint8_t>(id[0]);
        bytes[1] = static_cast<std::uint8_t>(id[1]);
        return replaced(1, core::base64_encode(bytes));
    };
    // good[1].substr(4) drops four base64 characters, that is three bytes, leaving 71. Putting
    // good[1] at index 3 puts a 74-byte line where 64 bytes belong. A missing global signature
    // line gets the same error as a wrong one.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a minisign signature: the untrusted comment line is missing"},
        {replaced(0, "comment: x"), "not a minisign signature: the untrusted comment line is missing"},
        {replaced(1, "not base64!"), "not a minisign signature: the signature line is not the base64 of 74 bytes"},
        {replaced(1, good[1].substr(4)), "not a minisign signature: the signature line is not the base64 of 74 bytes"},
        {algorithm("Xd"), "not a minisign signature: the signature algorithm is neither ED nor Ed"},
        {replaced(2, "untrusted comment: x"), "not a minisign signature: the trusted comment line is missing"},
        {replaced(3, good[1]), "not a minisign signature: the global signature line is not the base64 of 64 bytes"},
        {good[0] + "\n" + good[1] + "\n" + good[2] + "\n",
         "not a minisign signature: the global signature line is not the base64 of 64 bytes"},
        {text_of(good) + "more\n", "not a minisign signature: text follows the global signature line"},
    };
    for (const auto& [text, error] : cases) {
        auto signature = minisign::parse_signature(text);
        ASSERT_FALSE(signature) << text;
        EXPECT_EQ(signature.error().message(), error) << text;
    }
}

TEST(Minisign, TextThatIsNoPublicKeyIsRefused) {
    const auto good = lines_of(our_key().public_key_file());
    auto bytes = *core::base64_decode(good[1]);
    // Changes the second byte of the decoded key line. The line still decodes to 42 bytes but must
    // be refused as not Ed25519.
    bytes[1] = 'D';
    // Each case is the base64 of a key file's text, since parse_public_key_base64 decodes before
    // parsing. The last case passes the plain file text, which fails that first decode.
    const std::pair<std::string, std::string> cases[] = {
        {core::base64_encode(good[1]), "not a minisign public key: the untrusted comment line is missing"},
        {core::base64_encode(good[0] + "\n" + good[1].substr(0, 40) + "\n"),
         "not a minisign public key: the key line is not the base64 of 42 bytes"},
        {core::base64_encode(good[0] + "\n" + core::base64_encode(bytes) + "\n"),
         "not a minisign public key: the key is not an Ed25519 key"},
        {core::base64_encode(text_of(good) + "x\n"), "not a minisign public key: text follows the key line"},
        {our_key().public_key_file(), "not a minisign public key: the key file text is not base64"},
    };
    for (const auto& [base64, error] : cases) {
        auto key = minisign::parse_public_key_base64(base64);
        ASSERT_FALSE(key) << base64;
        EXPECT_EQ(key.error().message(), error) << base64;
    }
}

}  // namespace
}  // namespace holvex::test
