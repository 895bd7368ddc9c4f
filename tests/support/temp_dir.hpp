#pragma once

#include <filesystem>
#include <string>

namespace holvex::test {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "holvex-test");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes `content` to `relative` (making its parent folders) and returns the file's path.
    std::filesystem::path write(const std::string& relative, const std::string& content, bool executable = false) const;

private:
    std::filesystem::path path_;
};

}  // namespace holvex::test
