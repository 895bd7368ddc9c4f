/*
 * Makes a uniquely named folder with mkdtemp, writes files into it, and removes the whole tree on
 * destruction.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace holvex::test {

TempDir::TempDir(const std::string& prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content, bool executable) const {
    namespace fs = std::filesystem;
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Checked after close, so both open and write failures surface.
    if (!out) throw std::runtime_error("cannot write " + file.string());
    // Adds read, write and execute for the owner.
    if (executable) fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
    return file;
}

}  // namespace holvex::test
