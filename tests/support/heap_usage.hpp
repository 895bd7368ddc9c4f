#pragma once

// The bytes the allocator has handed out and not got back: for tests that show
// that memory stays bounded while a peer floods the code under test. In the
// sanitizer build the sanitizer's allocator is asked (freed memory it holds in
// quarantine does not count); otherwise glibc's main arena, so the code under
// test must run on the main thread.

#include <cstdint>

namespace holvex::test {

std::int64_t heap_in_use();

}  // namespace holvex::test
