#include "support/heap_usage.hpp"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own (g++ ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace holvex::test {

std::int64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    // Small blocks from the arena, large ones mapped on their own.
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

}  // namespace holvex::test
