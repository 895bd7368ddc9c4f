// Kubeconfig files of any shape and the merge of a KUBECONFIG list: the
// input's NUL bytes separate the files of the list (at most four). Each file
// is parsed alone and, written to a folder, the list is loaded as the
// environment names it. The merge keeps, for every name, the first file's
// definition; the list read from disk defines the same names and current
// context; the current context's configuration has a server.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kube/kubeconfig.hpp"

using namespace holvex::kube;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_files = 4;

const fs::path& folder() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("holvex-kubeconfig-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return path;
}

std::vector<std::string_view> split_files(std::string_view input) {
    std::vector<std::string_view> files;
    while (files.size() + 1 < max_files) {
        const auto nul = input.find('\0');
        if (nul == std::string_view::npos) break;
        files.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    files.push_back(input);
    return files;
}

template <class Map>
bool same_names(const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first) return false;
    return true;
}

// The first of `parsed` that defines each name of `merged` gave its server.
void check_first_wins(const Kubeconfig& merged, const std::vector<Kubeconfig>& parsed) {
    for (const auto& [name, cluster] : merged.clusters) {
        for (const auto& file : parsed) {
            const auto found = file.clusters.find(name);
            if (found == file.clusters.end()) continue;
            if (found->second.server != cluster.server) __builtin_trap();
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto files = split_files({reinterpret_cast<const char*>(data), size});
    std::vector<Kubeconfig> parsed;
    std::string list;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto config = parse_kubeconfig(files[i]);
        if (!config) return 0;
        parsed.push_back(std::move(*config));
        const fs::path path = folder() / ("config" + std::to_string(i));
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(files[i].data(), std::streamsize(files[i].size()));
        list += (i ? ":" : "") + path.string();
    }
    Kubeconfig merged;
    for (const auto& config : parsed) merged.merge(config);
    check_first_wins(merged, parsed);

    InferSources sources;
    sources.kubeconfig_env = list;
    auto loaded = load_environment_kubeconfig(sources);
    if (!loaded) __builtin_trap();
    if (!same_names(loaded->clusters, merged.clusters) || !same_names(loaded->users, merged.users) ||
        !same_names(loaded->contexts, merged.contexts) || loaded->current_context != merged.current_context)
        __builtin_trap();
    if (auto selected = select_current_context(merged); selected && selected->server.empty()) __builtin_trap();
    return 0;
}
