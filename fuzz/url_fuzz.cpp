// Deep links and URLs: any text through the URL parser and the password
// remover. A parsed URL has a lower-case scheme, its host written again
// parses to the same host, and the text shown without its password parses
// to a URL without one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/url.hpp"

using namespace holvex::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_url(input);
    if (const auto* url = std::get_if<Url>(&parsed)) {
        if (url->scheme.empty()) __builtin_trap();
        for (char c : url->scheme)
            if (c >= 'A' && c <= 'Z') __builtin_trap();
        (void)url->debug();
        if (url->host) (void)url->host_and_port();
        // A parsed URL, written again, parses to the same host.
        if (url->host && !url->cannot_be_a_base()) {
            const auto again = parse_url(url->scheme + "://" + url->host_and_port() + url->pathname());
            const auto* same = std::get_if<Url>(&again);
            if (url->is_special() && (same == nullptr || same->host != url->host)) __builtin_trap();
        }
    } else {
        (void)name_of(std::get<UrlError>(parsed));
    }
    // The text shown for a link keeps no password the parser would find in it.
    const std::string shown = without_password(input);
    if (shown.size() > input.size()) __builtin_trap();
    const auto* url = std::get_if<Url>(&parsed);
    if (url != nullptr && !url->password.empty()) {
        const auto again = parse_url(shown);
        if (const auto* other = std::get_if<Url>(&again); other != nullptr && !other->password.empty())
            __builtin_trap();
    }
    return 0;
}
