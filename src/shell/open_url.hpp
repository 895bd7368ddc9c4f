#pragma once

// Opening a URL in the user's default program, for the pages: only URLs that
// match the allowed pattern (mailto:, tel:, http(s) with a word character
// first) are opened.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace holvex::shell {

bool url_allowed(std::string_view url);

// On the main thread; `done` is called there once the program was started,
// or with the reason it was not.
void open_url(const std::string& url, std::move_only_function<void(core::Status)> done);

}  // namespace holvex::shell
