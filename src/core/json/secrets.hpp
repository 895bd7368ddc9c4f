#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace holvex::core::json {

// Turns secrets into the form kept at rest and back. Supplied by whoever reads
// or writes a file; the model's readers and writers stay unaware of where the
// protection comes from.
class SecretCodec {
public:
    virtual ~SecretCodec() = default;
    virtual Result<std::string> seal(std::string_view clear) const = 0;
    // Nothing when the sealed text cannot be opened here (another user or
    // machine, damaged text).
    virtual std::optional<std::string> open(std::string_view sealed) const = 0;
};

}  // namespace holvex::core::json
