/*
 * Turns the server's replies to user authentication requests into AuthResult values, and converts
 * method names to and from the MethodSet bit set. parse_auth_reply takes the message number from
 * the first payload byte and reads the fields after it with a WireReader. A failure reply yields
 * the methods that may continue, built by MethodSet::from_names. An INFO_REQUEST becomes a list of
 * prompts only when the caller says keyboard-interactive is in progress.
 */
#include "ssh/auth.hpp"

#include <fmt/format.h>

#include "ssh/messages.hpp"

namespace holvex::ssh {

namespace {

// Upper bound on the prompt count an INFO_REQUEST may declare, checked before any prompt is read,
// so a huge count cannot drive a long loop.
constexpr std::size_t max_prompts = 256;

}  // namespace

// Unknown names are ignored, and a repeated name sets the same bit again, so {"publickey", "foo",
// "publickey"} gives a set holding only publickey.
MethodSet MethodSet::from_names(const std::vector<std::string>& names) {
    MethodSet set;
    for (auto& name : names) {
        if (name == "none")
            set.insert(AuthMethod::none);
        else if (name == "password")
            set.insert(AuthMethod::password);
        else if (name == "publickey")
            set.insert(AuthMethod::publickey);
        else if (name == "hostbased")
            set.insert(AuthMethod::hostbased);
        else if (name == "keyboard-interactive")
            set.insert(AuthMethod::keyboard_interactive);
    }
    return set;
}

// Members are listed in bit order, not in the order they were inserted; an empty set prints as
// "MethodSet()".
std::string MethodSet::to_string() const {
    static const std::pair<AuthMethod, const char*> names[] = {
        {AuthMethod::none, "NONE"},
        {AuthMethod::password, "PASSWORD"},
        {AuthMethod::publickey, "PUBLICKEY"},
        {AuthMethod::hostbased, "HOSTBASED"},
        {AuthMethod::keyboard_interactive, "KEYBOARD_INTERACTIVE"},
    };
    std::vector<std::string> members;
    for (auto& [method, name] : names)
        if (contains(method)) members.emplace_back(name);
    return fmt::format("MethodSet({})", fmt::join(members, " | "));
}

// Expects a non-empty payload: the message number is payload[0], and the reader starts just after
// it.
core::Result<AuthResult> parse_auth_reply(ByteView payload, bool keyboard_interactive) {
    WireReader r(payload.subspan(1));
    switch (Message(payload[0])) {
        case Message::userauth_success: return AuthResult{AuthOutcome::success};
        case Message::userauth_failure: {
            HOLVEX_TRY(auto names, r.name_list());
            HOLVEX_TRY(auto partial, r.boolean());
            // A failure reply carries the methods that may continue, then the partial-success
            // flag.
            return AuthResult{AuthOutcome::failure, MethodSet::from_names(names), partial};
        }
        case Message::userauth_info_request: {
            // Outside keyboard-interactive this is a password change request, which we do not answer.
            if (!keyboard_interactive) return AuthResult{AuthOutcome::failure};
            InfoRequest info;
            HOLVEX_TRY(info.name, r.text());
            HOLVEX_TRY(info.instruction, r.text());
            // The language tag is read only to reach the prompt count behind it.
            HOLVEX_TRY(auto language, r.text());
            (void)language;
            HOLVEX_TRY(auto count, r.uint32());
            if (count > max_prompts) return core::fail("too many keyboard-interactive prompts");
            for (std::uint32_t i = 0; i < count; ++i) {
                Prompt prompt;
                HOLVEX_TRY(prompt.text, r.text());
                HOLVEX_TRY(prompt.echo, r.boolean());
                info.prompts.push_back(std::move(prompt));
            }
            return AuthResult{AuthOutcome::info_request, {}, false, std::move(info)};
        }
        default: break;
    }
    return core::fail("unexpected user authentication message");
}

}  // namespace holvex::ssh
