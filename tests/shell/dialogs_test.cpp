// The name rule of the save dialog: a name typed without an extension gets
// the chosen filter's.

#include "shell/dialogs.hpp"

#include <gtest/gtest.h>

namespace {

using holvex::shell::with_default_extension;

TEST(SaveDialogName, GetsTheFiltersExtensionOnlyWhenItHasNone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/a/work", "/home/a/work.holvex"},
        {"/home/a/work.holvex", "/home/a/work.holvex"},
        {"/home/a/work.json", "/home/a/work.json"},
        {"/home/a/v1.2/work", "/home/a/v1.2/work.holvex"},  // a dot in a folder's name is not the file's
        {"/home/a/.work", "/home/a/.work.holvex"},          // a leading dot hides a file; it is no extension
        {"/home/a/my work", "/home/a/my work.holvex"},
    };
    for (const auto& [typed, saved] : cases) EXPECT_EQ(with_default_extension(typed, "holvex"), saved) << typed;
}

}  // namespace
