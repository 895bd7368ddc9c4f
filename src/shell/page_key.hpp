#pragma once

// The key a window gives the script interface of its page. It is written
// into the script injected into the window's top frame only, where no other
// frame can read it, and every message must carry it: a message without it
// comes from somewhere else (another frame, or a script past the interface)
// and is dropped unanswered.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace holvex::shell {

class PageKey {
public:
    // A new key of 32 random bytes, as hex text.
    static core::Result<PageKey> create();

    const std::string& text() const { return text_; }
    // Whether `offered` is this key; the time taken does not depend on where they differ.
    bool matches(std::string_view offered) const;

private:
    explicit PageKey(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

}  // namespace holvex::shell
