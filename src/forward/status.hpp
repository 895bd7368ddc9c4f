#pragma once

// The status of one forward item and the message forward tasks send about it.

#include <string>
#include <variant>

#include "core/channel.hpp"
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

// The one queue between the forward tasks and the status pump: bounded, and a
// send waits while it is full, so no status is ever dropped.
inline constexpr std::size_t forward_status_capacity = 100;
using ForwardStatusSender = holvex::core::Sender<ForwardStatusUpdate>;
using ForwardStatusReceiver = holvex::core::Receiver<ForwardStatusUpdate>;
using ForwardStatusChannel = holvex::core::Channel<ForwardStatusUpdate>;

inline ForwardStatusChannel make_forward_status_channel() {
    return holvex::core::make_channel<ForwardStatusUpdate>(forward_status_capacity);
}

}  // namespace holvex_desktop::forward
