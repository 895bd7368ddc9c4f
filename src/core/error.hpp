#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace holvex::core {

// A message with the ordered chain of errors that caused it.
// chain()[0] is the outermost message; later entries are its causes.
class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Adds `message` as the new outermost message; the old error becomes its first cause.
    [[nodiscard]] Error context(std::string message) && {
        chain_.insert(chain_.begin(), std::move(message));
        return std::move(*this);
    }
    [[nodiscard]] Error context(std::string message) const& { return Error(*this).context(std::move(message)) ; }

    // Appends an innermost cause.
    [[nodiscard]] Error caused_by(std::string cause) && {
        chain_.push_back(std::move(cause));
        return std::move(*this);
    }

    const std::string& message() const { return chain_.front(); }
    const std::vector<std::string>& chain() const { return chain_; }
    bool has_causes() const { return chain_.size() > 1; }

    // The outermost message alone.
    const std::string& display() const { return message(); }
    // The message, then (when there are causes) a blank line, "Caused by:" and the causes.
    std::string debug() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace holvex::core
