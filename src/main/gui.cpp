#include "main/gui.hpp"

namespace holvex_desktop::main {

holvex::core::awaitable<holvex::core::Status> run_gui(std::optional<std::filesystem::path>,
                                                      std::optional<cli::CliSubcommand>) {
    co_return holvex::core::fail("the desktop window is not available in this build");
}

}  // namespace holvex_desktop::main
