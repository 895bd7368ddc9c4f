/*
 * Builds the debug text: the outer message, then each cause on its own indented line, numbered
 * from 0 only when there are two or more causes.
 */
#include "core/error.hpp"

namespace holvex::core {

std::string Error::debug() const {
    std::string out = chain_.front();
    if (!has_causes()) return out;
    out += "\n\nCaused by:";
    const bool numbered = chain_.size() > 2;
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        out += "\n    ";
        if (numbered) out += std::to_string(i - 1) + ": ";
        out += chain_[i];
    }
    return out;
}

}  // namespace holvex::core
