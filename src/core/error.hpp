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
    [[nodiscard]] Error context(std::string message) const& { return Error(*this).context(std::move(message)); }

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

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

}  // namespace holvex::core

// Error propagation without monadic helpers (g++ 12's std::expected has none):
//   HOLVEX_TRY(auto value, parse(x));     // returns the error from a function
//   HOLVEX_CO_TRY(auto value, co_await read());  // co_returns it from a coroutine
//   HOLVEX_TRY_VOID(write(x));            // for Status results
#define HOLVEX_CONCAT_INNER(a, b) a##b
#define HOLVEX_CONCAT(a, b) HOLVEX_CONCAT_INNER(a, b)
#define HOLVEX_TRY_IMPL(tmp, ret, decl, expr)                  \
    auto tmp = (expr);                                         \
    if (!tmp) ret ::std::unexpected(::std::move(tmp).error()); \
    decl = ::std::move(*tmp)
#define HOLVEX_TRY(decl, expr) HOLVEX_TRY_IMPL(HOLVEX_CONCAT(holvex_try_, __LINE__), return, decl, expr)
#define HOLVEX_CO_TRY(decl, expr) HOLVEX_TRY_IMPL(HOLVEX_CONCAT(holvex_try_, __LINE__), co_return, decl, expr)
#define HOLVEX_TRY_VOID(expr)                                                                     \
    do {                                                                                          \
        auto holvex_try_status = (expr);                                                          \
        if (!holvex_try_status) return ::std::unexpected(::std::move(holvex_try_status).error()); \
    } while (0)
#define HOLVEX_CO_TRY_VOID(expr)                                                                     \
    do {                                                                                             \
        auto holvex_try_status = (expr);                                                             \
        if (!holvex_try_status) co_return ::std::unexpected(::std::move(holvex_try_status).error()); \
    } while (0)
