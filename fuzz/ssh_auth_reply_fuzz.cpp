// A server's answers during user authentication, one after another as a
// login meets them: each message is a length byte and that many bytes. The
// login asks keyboard-interactive questions once a failure offers that
// method, so an INFO_REQUEST is a prompt only then; at most 256 prompts are
// taken, a failure names only methods we know, and a success ends the login.
#include <cstddef>
#include <cstdint>

#include "ssh/auth.hpp"

using namespace holvex::ssh;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView input(data, size);
    bool keyboard_interactive = false;
    while (!input.empty()) {
        const std::size_t length = input[0];
        input = input.subspan(1);
        if (length == 0 || length > input.size()) break;
        const ByteView payload = input.first(length);
        input = input.subspan(length);
        auto reply = parse_auth_reply(payload, keyboard_interactive);
        if (!reply) break;
        switch (reply->outcome) {
            case AuthOutcome::success:
                if (payload[0] != 52) __builtin_trap();
                return 0;
            case AuthOutcome::failure:
                if ((reply->methods.bits() & ~0x1fu) != 0) __builtin_trap();
                if (reply->methods.contains(AuthMethod::keyboard_interactive)) keyboard_interactive = true;
                (void)reply->methods.to_string();
                break;
            case AuthOutcome::info_request:
                if (!keyboard_interactive || !reply->info || reply->info->prompts.size() > 256) __builtin_trap();
                break;
            case AuthOutcome::session_closed: __builtin_trap();
        }
    }
    return 0;
}
