#pragma once

// The calls a page posts to the native side through the injected script, as
// parsed from the posted JSON object {"kind": ..., ...}. Anything else is not
// a well-formed call and is refused.

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "shell/command_call.hpp"

namespace holvex::shell {

enum class WindowOp { minimize, maximize, unmaximize, toggle_maximize, start_dragging };
struct WindowCall {
    WindowOp op;
};

enum class MessageLevel { info, warning, error };
struct MessageCall {
    std::string text;
    std::optional<std::string> title;
    MessageLevel level = MessageLevel::info;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};
struct OpenCall {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
};
struct SaveCall {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
};

struct ClipboardCall {
    std::string text;
};
struct ClipboardReadCall {};
struct OpenUrlCall {
    std::string url;
};
struct UpdaterCheckCall {};
struct UpdaterInstallCall {};

using BridgeCall = std::variant<CommandCall, WindowCall, MessageCall, OpenCall, SaveCall, ClipboardCall,
                                ClipboardReadCall, OpenUrlCall, UpdaterCheckCall, UpdaterInstallCall>;

// The call, or the reason it is not a well-formed one.
core::Result<BridgeCall> parse_bridge_call(const boost::json::value& message);

}  // namespace holvex::shell
