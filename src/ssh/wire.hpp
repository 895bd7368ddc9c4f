#pragma once

// The SSH wire encoding (byte, boolean, uint32, uint64, string, mpint,
// name-list) shared by the transport, authentication, connection and agent
// code. Reading is bounds-checked everywhere: a short or malformed buffer
// yields an error, never an out-of-range access.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "ssh/messages.hpp"

namespace holvex::ssh {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class WireWriter {
public:
    WireWriter() = default;
    explicit WireWriter(std::uint8_t message_type) { byte(message_type); }
    template <class Code>
    requires std::is_enum_v<Code> && std::is_same_v<std::underlying_type_t<Code>, std::uint8_t>
    explicit WireWriter(Code message_type) { byte(message_type); }

    WireWriter& byte(std::uint8_t v);
    template <class Code>
    requires std::is_enum_v<Code> && std::is_same_v<std::underlying_type_t<Code>, std::uint8_t> WireWriter& byte(
        Code code) {
        return byte(static_cast<std::uint8_t>(code));
    }
    WireWriter& boolean(bool v) { return byte(v ? 1 : 0); }
    WireWriter& uint32(std::uint32_t v);
    template <class Code>
    requires std::is_enum_v<Code> && std::is_same_v<std::underlying_type_t<Code>, std::uint32_t> WireWriter& uint32(
        Code code) {
        return uint32(static_cast<std::uint32_t>(code));
    }
    WireWriter& uint64(std::uint64_t v);
    WireWriter& string(ByteView v);
    WireWriter& string(std::string_view v) { return string(as_bytes(v)); }
    // A two's-complement big-endian integer given as unsigned magnitude bytes.
    WireWriter& mpint_unsigned(ByteView magnitude);
    WireWriter& name_list(const std::vector<std::string>& names);
    WireWriter& raw(ByteView v);

    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

class WireReader {
public:
    explicit WireReader(ByteView in) : in_(in) {}

    core::Result<std::uint8_t> byte();
    core::Result<bool> boolean();
    core::Result<std::uint32_t> uint32();
    core::Result<std::uint64_t> uint64();
    // The view points into the reader's buffer.
    core::Result<ByteView> string();
    core::Result<std::string> text();
    // The mpint's magnitude without sign or leading zero bytes; negative values are refused.
    core::Result<ByteView> mpint_unsigned();
    core::Result<std::vector<std::string>> name_list();
    core::Result<ByteView> raw(std::size_t n);

    std::size_t remaining() const { return in_.size() - pos_; }
    bool at_end() const { return remaining() == 0; }
    ByteView rest() const { return in_.subspan(pos_); }

private:
    ByteView in_;
    std::size_t pos_ = 0;
};

}  // namespace holvex::ssh
