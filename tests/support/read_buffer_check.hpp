#pragma once

// Checks that a stream holds no reader's buffer while nothing comes: a read
// is started on a stream whose far end echoes; once the waiting read has
// given its buffer back, "ping" is written, and the read must bring the echo
// into a space made afresh.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_stream.hpp"
#include "core/error.hpp"

namespace holvex::test {

class CountingBuffer final : public core::ReadBuffer {
public:
    std::span<std::uint8_t> space() override;
    void release() override;
    int releases() const { return releases_.load(); }
    // The first `n` bytes of the space handed out last.
    std::string text(std::size_t n) const;

private:
    std::optional<std::vector<std::uint8_t>> bytes_;
    std::atomic<int> releases_{0};
};

struct EchoedRead {
    std::string echoed;
    int releases_before_it_came = 0;
};

// Run on the stream's own executor.
boost::asio::awaitable<core::Result<EchoedRead>> read_echo_after_release(core::ByteStream& stream);

}  // namespace holvex::test
