#pragma once

// Why a session could not be set up.

#include "core/error.hpp"

namespace holvex::ssh {

struct ConnectError {
    core::Error error;
    // The server closed or reset the connection before the first key exchange
    // was over, without a word of the protocol: what a server shedding load
    // does (OpenSSH's MaxStartups), so another try a little later may succeed.
    bool dropped_by_server = false;
};

}  // namespace holvex::ssh
