/*
 * Runs the external minisign program in the key's own temporary folder to make a key pair and
 * signatures, reading the files it writes back as text. The constructor generates the pair once
 * and keeps the public key file's contents; every sign call writes the same "data" and
 * "data.minisig" files, so two concurrent sign calls on one key would write over each other.
 */
#include "support/minisign_key.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/base64.hpp"
#include "support/subprocess.hpp"

namespace holvex::test {

namespace {

std::string read_minisign_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void run_minisign(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"minisign"};
    argv.insert(argv.end(), args.begin(), args.end());
    // A nonzero exit becomes a runtime_error whose message carries none of minisign's output.
    if (run_process(argv).exit_code != 0) throw std::runtime_error("minisign failed");
}

}  // namespace

MinisignKey::MinisignKey() {
    run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
    public_key_ = read_minisign_file(dir_ / "key.pub");
}

std::string MinisignKey::public_key_base64() const {
    return core::base64_encode(public_key_);
}

std::string MinisignKey::sign(std::string_view data, MinisignForm form, const std::string& trusted_comment) const {
    const auto file = dir_.write("data", std::string(data));
    const auto signature = dir_ / "data.minisig";
    std::vector<std::string> args{
        "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x", signature.string(), "-t", trusted_comment};
    // -l asks minisign for the legacy signature form instead of the prehashed one.
    if (form == MinisignForm::legacy) args.push_back("-l");
    run_minisign(args);
    return read_minisign_file(signature);
}

}  // namespace holvex::test
