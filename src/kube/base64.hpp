#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace holvex::kube {

// Standard alphabet with padding; decode ignores ASCII whitespace (kubeconfig
// data fields are often folded) and returns nothing for anything malformed.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace holvex::kube
