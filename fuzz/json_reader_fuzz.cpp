// Feeds arbitrary text to the strict JSON reader, both as a whole project
// (records, tagged unions, buffered fields) and as any value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/project.hpp"
#include "core/json/pretty.hpp"

namespace json = holvex::core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto project = json::decode_text<holvex_desktop::config::project::ProjectConfigInner>(text);
    if (project) {
        // What was read must read back the same after writing.
        auto again = json::decode_text<holvex_desktop::config::project::ProjectConfigInner>(
            json::pretty(json::encode_value(*project)));
        if (!again || !(*again == *project)) __builtin_trap();
    }
    json::TextReader reader(text);
    json::TextDecoder decoder(reader, nullptr);
    (void)decoder.read_content();
    return 0;
}
