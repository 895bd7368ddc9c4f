#pragma once

// A byte vector that leaves the bytes it grows by unset: for buffers that
// are written right after they grow, where zeroing them first is waste.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace holvex::core {

template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using RawBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

// `bytes` behind what `to` holds, in one copy: the allocator's own
// construct makes insert copy byte by byte.
inline void append(RawBytes& to, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t at = to.size();
    to.resize(at + bytes.size());
    std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

// Gives the bytes back when `bytes` holds more than `kept`: a buffer that a
// burst grew is freed, a small one kept for the next use.
inline void give_back_beyond(RawBytes& bytes, std::size_t kept) {
    if (bytes.capacity() > kept) RawBytes().swap(bytes);
}

}  // namespace holvex::core
