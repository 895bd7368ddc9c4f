#include "platform/broken_pipe.hpp"

#include <signal.h>

namespace holvex::platform {

namespace {

void on_broken_pipe(int) {}

}  // namespace

void ignore_broken_pipe() {
    // A handler that does nothing, not SIG_IGN: an ignored signal would stay
    // ignored in every program started from here (a shell in a terminal, ssh,
    // credential plugins), while exec resets a handled one to its default.
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace holvex::platform
