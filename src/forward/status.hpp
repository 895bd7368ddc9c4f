#pragma once

// The status of one forward item and the message forward tasks send about it.

#include <string>
#include <variant>

#include "forward/error.hpp"

namespace holvex_desktop::forward {

struct ForwardStatusConnecting {};
struct ForwardStatusActive {};

// Connecting is part of the format only: a running forward without a status counts as connecting.
using ForwardStatus = std::variant<ForwardStatusConnecting, ForwardStatusActive, ForwardError>;

inline bool is_error(const ForwardStatus& status) {
    return std::holds_alternative<ForwardError>(status);
}

struct ForwardStatusUpdate {
    std::string id;
    ForwardStatus status;
};

}  // namespace holvex_desktop::forward
